/*
 * Keeps each record the sole owner of its triggers: copies clone them, and assignment, replacement
 * and destruction delete those held.
 */
#include "core/records/DAQData.hh"

#include <utility>

#include "core/records/OwnedPointers.hh"

namespace ZANT {

DAQData::DAQData(const DAQData& other)
    : KeptMembers<DAQData>(other), _triggers(ClonePointers(other._triggers)) {}

DAQData& DAQData::operator=(const DAQData& other) {
  if (this != &other) {
    // Cloned before anything is deleted, so if cloning throws, the old triggers are still held.
    std::vector<Trigger*> triggers = ClonePointers(other._triggers);
    DeletePointers(&_triggers);
    _triggers = std::move(triggers);
    KeptMembers<DAQData>::operator=(other);
  }
  return *this;
}

DAQData::~DAQData() { DeletePointers(&_triggers); }

void DAQData::SetTriggerArray(std::vector<Trigger*> triggers) {
  DeletePointers(&_triggers);
  _triggers = std::move(triggers);
}

}  // namespace ZANT
