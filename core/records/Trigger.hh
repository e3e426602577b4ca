#ifndef ZANT_CORE_RECORDS_TRIGGER_HH
#define ZANT_CORE_RECORDS_TRIGGER_HH

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/RecordBlockAllocated.hh"
#include "core/records/RecordFields.hh"
#include "core/records/V1290.hh"

namespace ZANT {

// The DAQ's read-out of one trigger.
class Trigger : public RecordBlockAllocated {
 public:
  Trigger() {}

  // A copy of the trigger's V1290 hits.
  std::vector<V1290> GetV1290Array() const { return _v1290; }
  std::vector<V1290>* GetV1290ArrayPtr() { return &_v1290; }
  void SetV1290Array(std::vector<V1290> hits) { _v1290 = std::move(hits); }

  // Members the model does not read, and known ones that came empty; written back as they
  // came.
  // A new object made from the flat text each time it is asked for; anything but an object
  // sets no members.
  Json::Value GetOtherMembers() const { return FlatToJson(_other_members); }
  void SetOtherMembers(const Json::Value& members) {
    _other_members = FlatMembersFromJson(members, TriggerFields::kNames);
  }
  // The same members as they are held, for the readers and writers of the JSON form.
  const FlatMembers& GetFlatOtherMembers() const { return _other_members; }
  void SetFlatOtherMembers(FlatMembers members) { _other_members = std::move(members); }

 private:
  std::vector<V1290> _v1290;
  FlatMembers _other_members;
};

}  // namespace ZANT

#endif
