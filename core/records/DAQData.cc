/*
 * Gives the record deep copies of its owned triggers: copying clones each one, while assignment,
 * replacement and destruction delete those held before.
 */
#include "core/records/DAQData.hh"

#include "core/records/OwnedPointers.hh"

namespace ZANT {

DAQData::DAQData(const DAQData& other)
    : _triggers(ClonePointers(other._triggers)), _other_members(other._other_members) {}

DAQData& DAQData::operator=(const DAQData& other) {
  if (this != &other) {
    // Both copies are made before anything held is deleted, so a failed allocation leaves this
    // record as it was.
    std::vector<Trigger*> triggers = ClonePointers(other._triggers);
    FlatMembers members = other._other_members;
    DeletePointers(&_triggers);
    _triggers = std::move(triggers);
    std::swap(_other_members, members);
  }
  return *this;
}

DAQData::~DAQData() { DeletePointers(&_triggers); }

void DAQData::SetTriggerArray(std::vector<Trigger*> triggers) {
  DeletePointers(&_triggers);
  _triggers = std::move(triggers);
}

}  // namespace ZANT
