/*
 * Gives a reconstructed particle event value semantics over the heap records it owns. Copying
 * clones each record, so a copy shares no record object with its source, and assignment goes
 * through the same cloning. The cut list is held by a raw pointer, so the destructor and
 * SetCutsList free it themselves, entries included.
 */
#include "core/records/ReconEvent.hh"

#include "core/records/OwnedPointers.hh"

namespace ZANT {

namespace {

template <class T>
std::unique_ptr<T> Clone(const std::unique_ptr<T>& item) {
  return std::unique_ptr<T>(CloneOrNull(item.get()));
}

}  // namespace

ReconEvent::ReconEvent(const ReconEvent& other)
    : KeptMembers<ReconEvent>(other),
      _part_event_number(other._part_event_number),
      _has_part_event_number(other._has_part_event_number),
      _tof_event(Clone(other._tof_event)),
      _trigger_event(Clone(other._trigger_event)),
      _scifi_event(Clone(other._scifi_event)),
      _ckov_event(Clone(other._ckov_event)),
      _kl_event(Clone(other._kl_event)),
      _emr_event(Clone(other._emr_event)),
      _global_event(Clone(other._global_event)),
      _cut_event(Clone(other._cut_event)),
      _cuts_list(CloneList(other._cuts_list)) {}

ReconEvent& ReconEvent::operator=(const ReconEvent& other) {
  if (this != &other) {
    // Cloning may throw, so it is done before *this is touched; after the swaps, copy holds the
    // old records and its destructor frees them.
    ReconEvent copy(other);
    std::swap(_part_event_number, copy._part_event_number);
    std::swap(_has_part_event_number, copy._has_part_event_number);
    _tof_event.swap(copy._tof_event);
    _trigger_event.swap(copy._trigger_event);
    _scifi_event.swap(copy._scifi_event);
    _ckov_event.swap(copy._ckov_event);
    _kl_event.swap(copy._kl_event);
    _emr_event.swap(copy._emr_event);
    _global_event.swap(copy._global_event);
    _cut_event.swap(copy._cut_event);
    std::swap(_cuts_list, copy._cuts_list);
    SwapOtherMembers(&copy);
  }
  return *this;
}

ReconEvent::~ReconEvent() { DeleteList(_cuts_list); }

void ReconEvent::SetCutsList(std::vector<ReconCutDataBase*>* cuts_list) {
  // Without this check, handing back the list that GetCutsList returned would delete it and then
  // keep the dangling pointer.
  if (cuts_list == _cuts_list) return;
  DeleteList(_cuts_list);
  _cuts_list = cuts_list;
}

}  // namespace ZANT
