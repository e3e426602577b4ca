#ifndef ZANT_CORE_RECORDS_V1290_HH
#define ZANT_CORE_RECORDS_V1290_HH

#include "core/records/KeptMembers.hh"
#include "core/records/RecordFields.hh"

namespace ZANT {

// One hit of a V1290 TDC board. The model reads only the particle-event number; the hit's
// other fields are kept as they came, flat (KeptMembers): a spill holds tens of thousands of
// hits, and a copy of one shares their text.
class V1290 : public KeptMembers<V1290> {
 public:
  V1290() {}

  // 0 when the hit carries no number (HasPartEventNumber() tells).
  int GetPartEventNumber() const { return _part_event_number; }
  bool HasPartEventNumber() const { return _has_part_event_number; }
  void SetPartEventNumber(int number) {
    _part_event_number = number;
    _has_part_event_number = true;
  }

 private:
  int _part_event_number = 0;
  bool _has_part_event_number = false;
};

// The members of a hit's object that the model reads (RecordFields.hh).
template <>
struct RecordTable<V1290> {
  static constexpr auto kMembers = std::make_tuple(
      IntMember<&V1290::GetPartEventNumber, &V1290::SetPartEventNumber, &V1290::HasPartEventNumber>{
          "part_event_number"});
  static constexpr auto kNames = NamesInByteOrder(kMembers);
};

}  // namespace ZANT

#endif
