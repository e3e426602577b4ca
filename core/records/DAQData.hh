#ifndef ZANT_CORE_RECORDS_DAQDATA_HH
#define ZANT_CORE_RECORDS_DAQDATA_HH

#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/SharedJson.hh"
#include "core/records/Trigger.hh"

namespace ZANT {

// The DAQ's read-out of one spill: its triggers, in order. Owns them; an entry may be null.
class DAQData {
 public:
  DAQData() {}
  DAQData(const DAQData& other);
  DAQData& operator=(const DAQData& other);
  ~DAQData();

  // The triggers, owned by this record; callers may change the list in place.
  std::vector<Trigger*>* GetTriggerArrayPtr() { return &_triggers; }
  const std::vector<Trigger*>& GetTriggerArray() const { return _triggers; }
  // Takes ownership of the triggers given and deletes those held before.
  void SetTriggerArray(std::vector<Trigger*> triggers);

  // Members the model does not read, and known ones that came empty.
  const Json::Value& GetOtherMembers() const { return _other_members.Get(); }
  void SetOtherMembers(const Json::Value& members) { _other_members.Set(members); }
  void SetOtherMembers(Json::Value&& members) { _other_members.Set(std::move(members)); }

 private:
  std::vector<Trigger*> _triggers;
  SharedJson _other_members = SharedJson::EmptyObject();
};

}  // namespace ZANT

#endif
