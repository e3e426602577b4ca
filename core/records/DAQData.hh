#ifndef ZANT_CORE_RECORDS_DAQDATA_HH
#define ZANT_CORE_RECORDS_DAQDATA_HH

#include <vector>

#include "core/records/KeptMembers.hh"
#include "core/records/RecordFields.hh"
#include "core/records/Trigger.hh"

namespace ZANT {

// The DAQ's read-out of one spill: its triggers, in order. Owns them; an entry may be null.
class DAQData : public KeptMembers<DAQData> {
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

 private:
  std::vector<Trigger*> _triggers;
};

// The members of the DAQ data's object that the model reads (RecordFields.hh).
template <>
struct RecordTable<DAQData> {
  static constexpr auto kMembers = std::make_tuple(
      RecordListMember<&DAQData::GetTriggerArray, &DAQData::SetTriggerArray>{"trigger"});
  static constexpr auto kNames = NamesInByteOrder(kMembers);
};

}  // namespace ZANT

#endif
