#ifndef ZANT_CORE_RECORDS_TRIGGER_HH
#define ZANT_CORE_RECORDS_TRIGGER_HH

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "core/records/KeptMembers.hh"
#include "core/records/RecordBlockAllocated.hh"
#include "core/records/RecordFields.hh"
#include "core/records/V1290.hh"

namespace ZANT {

// The DAQ's read-out of one trigger.
class Trigger : public RecordBlockAllocated, public KeptMembers<Trigger> {
 public:
  Trigger() {}

  // A copy of the trigger's V1290 hits.
  std::vector<V1290> GetV1290Array() const { return _v1290; }
  std::vector<V1290>* GetV1290ArrayPtr() { return &_v1290; }
  // The hits as they are held, for the readers and writers of the JSON form.
  const std::vector<V1290>& GetV1290ArrayRef() const { return _v1290; }
  void SetV1290Array(std::vector<V1290> hits) { _v1290 = std::move(hits); }

 private:
  std::vector<V1290> _v1290;
};

// The members of a trigger's object that the model reads (RecordFields.hh).
template <>
struct RecordTable<Trigger> {
  static constexpr auto kMembers = std::make_tuple(
      ValueListMember<&Trigger::GetV1290ArrayRef, &Trigger::SetV1290Array>{"V1290"});
  static constexpr auto kNames = NamesInByteOrder(kMembers);
};

}  // namespace ZANT

#endif
