/*
 * Gives a particle event deep copies and ownership of its records, and builds the table that
 * reaches eight of them by JSON name. Single records sit in unique_ptr members, while the cut list
 * is a raw pointer that the copy, destructor and setter handle by hand.
 */
#include "core/records/ReconEvent.hh"

#include "core/records/OwnedPointers.hh"
#include "core/records/RecordFields.hh"

namespace ZANT {

namespace {

template <class T>
std::unique_ptr<T> Clone(const std::unique_ptr<T>& item) {
  return std::unique_ptr<T>(CloneOrNull(item.get()));
}

// A null pointer stays null in the conversion to the base type, so an absent record reads as null.
template <class Record, Record* (ReconEvent::*Get)() const>
const OpaqueRecord* GetRecord(const ReconEvent& event) {
  return (event.*Get)();
}

template <class Record, void (ReconEvent::*Set)(Record*)>
void SetRecord(ReconEvent* event, FlatValue content) {
  // Frees the new record if filling it throws; the event gets it only once the content is in.
  std::unique_ptr<Record> record(new Record());
  record->SetFlatContent(std::move(content));
  (event->*Set)(record.release());
}

#define ZANT_RECON_EVENT_RECORD(field, Record, Get, Set)                      \
  {                                                                           \
    ReconEventFields::Name(ReconEventFields::field), &GetRecord<Record, &ReconEvent::Get>,            \
        &SetRecord<Record, &ReconEvent::Set>                                  \
  }

}  // namespace

// The compiler does not check that these rows keep the order of the names. cuts_list and
// part_event_number have no row, being a list and a number: 10 fields less 2 leave 8.
const ReconEventRecord kReconEventRecords[8] = {
    ZANT_RECON_EVENT_RECORD(kCkovEvent, CkovEvent, GetCkovEvent, SetCkovEvent),
    ZANT_RECON_EVENT_RECORD(kCutEvent, Cuts, GetCutEvent, SetCutEvent),
    ZANT_RECON_EVENT_RECORD(kEMREvent, EMREvent, GetEMREvent, SetEMREvent),
    ZANT_RECON_EVENT_RECORD(kGlobalEvent, GlobalEvent, GetGlobalEvent, SetGlobalEvent),
    ZANT_RECON_EVENT_RECORD(kKLEvent, KLEvent, GetKLEvent, SetKLEvent),
    ZANT_RECON_EVENT_RECORD(kSciFiEvent, SciFiEvent, GetSciFiEvent, SetSciFiEvent),
    ZANT_RECON_EVENT_RECORD(kTOFEvent, TOFEvent, GetTOFEvent, SetTOFEvent),
    ZANT_RECON_EVENT_RECORD(kTriggerEvent, TriggerEvent, GetTriggerEvent, SetTriggerEvent),
};

#undef ZANT_RECON_EVENT_RECORD

ReconEvent::ReconEvent(const ReconEvent& other)
    : _part_event_number(other._part_event_number),
      _has_part_event_number(other._has_part_event_number),
      _tof_event(Clone(other._tof_event)),
      _trigger_event(Clone(other._trigger_event)),
      _scifi_event(Clone(other._scifi_event)),
      _ckov_event(Clone(other._ckov_event)),
      _kl_event(Clone(other._kl_event)),
      _emr_event(Clone(other._emr_event)),
      _global_event(Clone(other._global_event)),
      _cut_event(Clone(other._cut_event)),
      _cuts_list(CloneList(other._cuts_list)),
      _other_members(other._other_members) {}

ReconEvent& ReconEvent::operator=(const ReconEvent& other) {
  if (this != &other) {
    // Copying before any change means a throw leaves this event as it was. After the swaps, copy
    // holds the old contents and its destructor frees them. A new member needs a line here and in
    // the copy constructor.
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
    std::swap(_other_members, copy._other_members);
  }
  return *this;
}

ReconEvent::~ReconEvent() { DeleteList(_cuts_list); }

void ReconEvent::SetCutsList(std::vector<ReconCutDataBase*>* cuts_list) {
  // Without this, setting the list already held would delete it and keep a dangling pointer.
  if (cuts_list == _cuts_list) return;
  DeleteList(_cuts_list);
  _cuts_list = cuts_list;
}

}  // namespace ZANT
