/*
 * Holds what was reconstructed for one particle event and tells the JSON code how to reach it. The
 * event owns its records, and its accessors pass them as raw pointers. RecordTable ties each JSON
 * member name to the accessors that read and write it, while KeptMembers carries the remaining
 * members as flat text cut by that same table, so the names, their order and the accessors have to
 * agree.
 */
#ifndef ZANT_CORE_RECORDS_RECONEVENT_HH
#define ZANT_CORE_RECORDS_RECONEVENT_HH

#include <cstddef>
#include <new>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/CkovEvent.hh"
#include "core/records/Cuts.hh"
#include "core/records/EMREvent.hh"
#include "core/records/GlobalEvent.hh"
#include "core/records/KLEvent.hh"
#include "core/records/KeptMembers.hh"
#include "core/records/ReconCutDataBase.hh"
#include "core/records/RecordBlockAllocated.hh"
#include "core/records/RecordFields.hh"
#include "core/records/SciFiEvent.hh"
#include "core/records/TOFEvent.hh"
#include "core/records/TriggerEvent.hh"

namespace ZANT {

// The reconstruction of one particle event: one record per detector and analysis kind,
// each owned by the event. A new event is empty: no number, no records.
class ReconEvent : public RecordBlockAllocated, public KeptMembers<ReconEvent> {
 public:
  ReconEvent() {}
  // Declaring the copy operations and the destructor leaves the class without move operations:
  // std::move on an event still makes a deep copy.
  ReconEvent(const ReconEvent& other);
  ReconEvent& operator=(const ReconEvent& other);
  // Not virtual: an object deleted through a ReconEvent* must be exactly a ReconEvent, because the
  // inherited operator delete is given this type's size and picks the free list by it.
  ~ReconEvent();

  int GetPartEventNumber() const { return _part_event_number; }
  bool HasPartEventNumber() const { return _has_part_event_number; }
  // Zero counts as a number: after SetPartEventNumber(0) the getter returns 0 just as for a new
  // event, and only HasPartEventNumber tells them apart.
  void SetPartEventNumber(int number) {
    _part_event_number = number;
    _has_part_event_number = true;
  }

  // Each setter takes ownership of the record given and deletes the one held before.
  TOFEvent* GetTOFEvent() const { return _tof_event.get(); }
  // The record must come from new, as unique_ptr will delete it; null leaves the event without
  // one. Pointers got earlier from the getter dangle once the record is replaced. The same holds
  // for the record setters below.
  void SetTOFEvent(TOFEvent* event) { _tof_event.reset(event); }
  TriggerEvent* GetTriggerEvent() const { return _trigger_event.get(); }
  void SetTriggerEvent(TriggerEvent* event) { _trigger_event.reset(event); }
  SciFiEvent* GetSciFiEvent() const { return _scifi_event.get(); }
  void SetSciFiEvent(SciFiEvent* event) { _scifi_event.reset(event); }
  CkovEvent* GetCkovEvent() const { return _ckov_event.get(); }
  void SetCkovEvent(CkovEvent* event) { _ckov_event.reset(event); }
  KLEvent* GetKLEvent() const { return _kl_event.get(); }
  void SetKLEvent(KLEvent* event) { _kl_event.reset(event); }
  EMREvent* GetEMREvent() const { return _emr_event.get(); }
  void SetEMREvent(EMREvent* event) { _emr_event.reset(event); }
  GlobalEvent* GetGlobalEvent() const { return _global_event.get(); }
  void SetGlobalEvent(GlobalEvent* event) { _global_event.reset(event); }
  Cuts* GetCutEvent() const { return _cut_event.get(); }
  void SetCutEvent(Cuts* cuts) { _cut_event.reset(cuts); }

  // The cut list and its entries belong to the event.
  std::vector<ReconCutDataBase*>* GetCutsList() const { return _cuts_list; }
  void SetCutsList(std::vector<ReconCutDataBase*>* cuts_list);

 private:
  int _part_event_number = 0;
  bool _has_part_event_number = false;
  std::unique_ptr<TOFEvent> _tof_event;
  std::unique_ptr<TriggerEvent> _trigger_event;
  std::unique_ptr<SciFiEvent> _scifi_event;
  std::unique_ptr<CkovEvent> _ckov_event;
  std::unique_ptr<KLEvent> _kl_event;
  std::unique_ptr<EMREvent> _emr_event;
  std::unique_ptr<GlobalEvent> _global_event;
  std::unique_ptr<Cuts> _cut_event;
  // Null means no list, which copying keeps distinct from an empty one. Declared last so that the
  // copy constructor clones it last: if an earlier clone throws, there is no raw list yet to leak.
  std::vector<ReconCutDataBase*>* _cuts_list = nullptr;
};

// The members of a recon event's object that the model reads (RecordFields.hh).
template <>
struct RecordTable<ReconEvent> {
  // Keep the entries ascending by the bytes of their names, as FlatMembersBuilder needs: cut_event
  // precedes cuts_list because '_' (0x5F) is below 's' (0x73). An entry's position is also its
  // field number for FlatMembersOf: part_event_number is field 6, with cuts 12 and 13, and an
  // entry inserted before it shifts both.
  static constexpr auto kMembers = std::make_tuple(
      ContentMember<&ReconEvent::GetCkovEvent, &ReconEvent::SetCkovEvent>{"ckov_event"},
      ContentMember<&ReconEvent::GetCutEvent, &ReconEvent::SetCutEvent>{"cut_event"},
      ContentListMember<&ReconEvent::GetCutsList, &ReconEvent::SetCutsList>{"cuts_list"},
      ContentMember<&ReconEvent::GetEMREvent, &ReconEvent::SetEMREvent>{"emr_event"},
      ContentMember<&ReconEvent::GetGlobalEvent, &ReconEvent::SetGlobalEvent>{"global_event"},
      ContentMember<&ReconEvent::GetKLEvent, &ReconEvent::SetKLEvent>{"kl_event"},
      IntMember<&ReconEvent::GetPartEventNumber, &ReconEvent::SetPartEventNumber,
                &ReconEvent::HasPartEventNumber>{"part_event_number"},
      ContentMember<&ReconEvent::GetSciFiEvent, &ReconEvent::SetSciFiEvent>{"scifi_event"},
      ContentMember<&ReconEvent::GetTOFEvent, &ReconEvent::SetTOFEvent>{"tof_event"},
      ContentMember<&ReconEvent::GetTriggerEvent, &ReconEvent::SetTriggerEvent>{"trigger_event"});
  static constexpr auto kNames = NamesInByteOrder(kMembers);
};

}  // namespace ZANT

#endif
