#ifndef ZANT_CORE_RECORDS_V1290_HH
#define ZANT_CORE_RECORDS_V1290_HH

#include <utility>

#include <json/value.h>

#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/RecordFields.hh"

namespace ZANT {

// One hit of a V1290 TDC board. The model reads only the particle-event number; the hit's
// other fields are kept as they came, flat (FlatMembers): a spill holds tens of thousands of
// hits, and a copy of one shares their text.
class V1290 {
 public:
  V1290() {}

  // 0 when the hit carries no number (HasPartEventNumber() tells).
  int GetPartEventNumber() const { return _part_event_number; }
  bool HasPartEventNumber() const { return _has_part_event_number; }
  void SetPartEventNumber(int number) {
    _part_event_number = number;
    _has_part_event_number = true;
  }

  // The hit's fields other than the particle-event number, as a new object made from the
  // flat text each time it is asked for: keep it rather than ask again.
  Json::Value GetOtherMembers() const { return FlatToJson(_other_members); }
  // Anything but an object sets no members.
  void SetOtherMembers(const Json::Value& members) {
    _other_members = FlatMembersFromJson(members, HitFields::kNames);
  }

  // The same members as they are held, for the readers and writers of the JSON form.
  const FlatMembers& GetFlatOtherMembers() const { return _other_members; }
  void SetFlatOtherMembers(FlatMembers members) { _other_members = std::move(members); }

 private:
  int _part_event_number = 0;
  bool _has_part_event_number = false;
  FlatMembers _other_members;
};

}  // namespace ZANT

#endif
