#ifndef ZANT_CORE_RECORDS_SPILL_HH
#define ZANT_CORE_RECORDS_SPILL_HH

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/DAQData.hh"
#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/RecordFields.hh"
#include "core/records/SharedJson.hh"

namespace ZANT {

// One spill: its DAQ read-out, its reconstruction events and the errors recorded on it.
// Owns everything it points to.
class Spill {
 public:
  Spill() {}
  Spill(const Spill& other);
  Spill& operator=(const Spill& other);
  ~Spill();

  int GetSpillNumber() const { return _spill_number; }
  void SetSpillNumber(int number) { _spill_number = number; }

  // "physics_event" for a spill of particle data; other types mark the start and end of
  // bursts and the like.
  std::string GetDaqEventType() const { return _daq_event_type; }
  void SetDaqEventType(const std::string& type) { _daq_event_type = type; }

  // Null when the spill has no DAQ data. The setter takes ownership.
  DAQData* GetDAQData() const { return _daq_data.get(); }
  void SetDAQData(DAQData* daq_data) {
    if (daq_data != _daq_data.get()) _daq_data.reset(daq_data);
  }

  // Null when the spill has no list. The setter takes ownership of the list and its
  // events and deletes the list held before.
  std::vector<ReconEvent*>* GetReconEvents() const { return _recon_events; }
  void SetReconEvents(std::vector<ReconEvent*>* recon_events);

  // The errors recorded on the spill, an object of arrays of texts keyed by the module
  // that recorded them; null when none were ever recorded.
  const Json::Value& GetErrors() const { return _errors.Get(); }
  void SetErrors(const Json::Value& errors) { _errors.Set(errors); }
  void SetErrors(Json::Value&& errors) { _errors.Set(std::move(errors)); }

  // Members the model does not read, and known ones that came null.
  // A new object made from the flat text each time it is asked for; anything but an object
  // sets no members.
  Json::Value GetOtherMembers() const { return FlatToJson(_other_members); }
  void SetOtherMembers(const Json::Value& members) {
    _other_members = FlatMembersFromJson(members, SpillFields::kNames);
  }
  // The same members as they are held, for the readers and writers of the JSON form.
  const FlatMembers& GetFlatOtherMembers() const { return _other_members; }
  void SetFlatOtherMembers(FlatMembers members) { _other_members = std::move(members); }

 private:
  int _spill_number = 0;
  std::string _daq_event_type;
  std::unique_ptr<DAQData> _daq_data;
  std::vector<ReconEvent*>* _recon_events = nullptr;
  SharedJson _errors = SharedJson::Null();
  FlatMembers _other_members;
};

}  // namespace ZANT

#endif
