// An example mapper, built against the installed ZANT package (see its CMakeLists.txt):
// after MapCppReconSetup, it writes into each recon event how many V1290 hits its trigger
// has. It uses only the records' public interface.
#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/Data.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "pyedge/framework/MapBase.hh"
#include "pyedge/python/PyMapperModule.hh"

namespace ZANT {

// For a physics-event spill, sets the member "v1290_hit_count" (or the one named by the
// datacards' "v1290_hit_count_member") of recon event i to the number of V1290 hits of
// trigger i, the trigger MapCppReconSetup made it from. Every other spill passes through.
class MapCppV1290HitCount : public MapBase<Data> {
 public:
  MapCppV1290HitCount() : MapBase<Data>("MapCppV1290HitCount") {}

  // Datacards: JSON text of an object, or empty for the defaults. Throws an
  // Exceptions::Exception for text that is not an object or a member name that is not a
  // non-empty string.
  void _birth(const std::string& config) override {
    _member = kDefaultMember;
    if (config.empty()) return;
    const Json::Value cards = JsonWrapper::StringToJson(config);
    if (!cards.isObject()) Refuse("the datacards are not a JSON object", "_birth");
    const Json::Value& member = cards["v1290_hit_count_member"];
    if (member.isNull()) return;
    if (!member.isString() || member.asString().empty()) {
      Refuse("v1290_hit_count_member: expected a non-empty string", "_birth");
    }
    _member = member.asString();
  }

  void _death() override {}

  // Throws an Exceptions::Exception for a spill it cannot count: no spill, no recon events
  // or not one for each trigger, a null trigger or recon event.
  void _process(Data* data) const override {
    Spill* spill = data == nullptr ? nullptr : data->GetSpill();
    if (spill == nullptr) Refuse("the data carry no spill", "_process");
    if (spill->GetDAQData() == nullptr || spill->GetDaqEventType() != "physics_event") return;

    const std::vector<Trigger*>& triggers = spill->GetDAQData()->GetTriggerArray();
    const std::vector<ReconEvent*>* events = spill->GetReconEvents();
    const size_t n_events = events == nullptr ? 0 : events->size();
    if (n_events != triggers.size()) {
      Refuse(std::to_string(n_events) + " recon events for " +
                 std::to_string(triggers.size()) +
                 " triggers: run MapCppReconSetup first",
             "_process");
    }
    for (size_t i = 0; i < n_events; ++i) {
      Trigger* trigger = triggers[i];
      ReconEvent* event = (*events)[i];
      if (trigger == nullptr || event == nullptr) {
        Refuse("trigger or recon event " + std::to_string(i) + " is null", "_process");
      }
      Json::Value members = event->GetOtherMembers();
      members[_member] = static_cast<Json::UInt64>(trigger->GetV1290ArrayPtr()->size());
      event->SetOtherMembers(std::move(members));
    }
  }

 private:
  static constexpr const char* kDefaultMember = "v1290_hit_count";

  [[noreturn]] static void Refuse(const std::string& message, const std::string& method) {
    throw Exceptions::Exception(Exceptions::kRecoverable, message,
                                "MapCppV1290HitCount::" + method);
  }

  std::string _member = kDefaultMember;
};

}  // namespace ZANT

// The extension module _MapCppV1290HitCount with the Python type MapCppV1290HitCount.
ZANT_MAPPER_MODULE(MapCppV1290HitCount, ZANT::MapCppV1290HitCount)
