/*
 * Copies, assigns and frees a spill, whose event list is a raw owning pointer and so is cloned and
 * deleted by hand.
 */
#include "core/records/Spill.hh"

#include "core/records/OwnedPointers.hh"

namespace ZANT {

Spill::Spill(const Spill& other)
    : KeptMembers<Spill>(other),
      _spill_number(other._spill_number),
      _daq_event_type(other._daq_event_type),
      _daq_data(CloneOrNull(other._daq_data.get())),
      _recon_events(CloneList(other._recon_events)),
      _errors(other._errors) {}

Spill& Spill::operator=(const Spill& other) {
  if (this != &other) {
    // Cloning comes before any swap, so a throw here leaves this spill unchanged; the old list and
    // DAQ data are freed with copy.
    Spill copy(other);
    std::swap(_spill_number, copy._spill_number);
    _daq_event_type.swap(copy._daq_event_type);
    _daq_data.swap(copy._daq_data);
    std::swap(_recon_events, copy._recon_events);
    _errors.Swap(copy._errors);
    SwapOtherMembers(&copy);
  }
  return *this;
}

Spill::~Spill() { DeleteList(_recon_events); }

void Spill::SetReconEvents(std::vector<ReconEvent*>* recon_events) {
  // Setting the list already held must not delete it, or the member would dangle.
  if (recon_events == _recon_events) return;
  DeleteList(_recon_events);
  _recon_events = recon_events;
}

}  // namespace ZANT
