#ifndef ZANT_CORE_RECORDS_DAQDATA_HH
#define ZANT_CORE_RECORDS_DAQDATA_HH

#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/RecordFields.hh"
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
  // A new object made from the flat text each time it is asked for; anything but an object
  // sets no members.
  Json::Value GetOtherMembers() const { return FlatToJson(_other_members); }
  void SetOtherMembers(const Json::Value& members) {
    _other_members = FlatMembersFromJson(members, DAQDataFields::kNames);
  }
  // The same members as they are held, for the readers and writers of the JSON form.
  const FlatMembers& GetFlatOtherMembers() const { return _other_members; }
  void SetFlatOtherMembers(FlatMembers members) { _other_members = std::move(members); }

 private:
  std::vector<Trigger*> _triggers;
  FlatMembers _other_members;
};

}  // namespace ZANT

#endif
