// Python.h comes first, as the interpreter's headers require.
#include <Python.h>

#include "modules/reconsetup/MapCppReconSetup.hh"

#include <memory>
#include <vector>

#include "core/services/Exception.hh"
#include "pyedge/python/PyMapperModule.hh"

namespace ZANT {

namespace {

const char kLocation[] = "MapCppReconSetup::_process";

// Throwing suits both entry points: process passes the exception to its caller, while
// process_pyobj enters it on the record as an error.
[[noreturn]] void Refuse(const std::string& message) {
  throw Exceptions::Exception(Exceptions::kRecoverable, message, kLocation);
}

// The list being built, deleted with its events unless it reaches the spill.
struct PendingReconEvents {
  // Non-null means still owned here; release() nulls it, which turns the destructor into a no-op.
  std::unique_ptr<std::vector<ReconEvent*>> list{new std::vector<ReconEvent*>()};
  ~PendingReconEvents() {
    if (list) {
      for (ReconEvent* event : *list) delete event;
    }
  }
};

}  // namespace

MapCppReconSetup::MapCppReconSetup() : MapBase<Data>("MapCppReconSetup") {}

MapCppReconSetup::~MapCppReconSetup() {}

void MapCppReconSetup::_birth(const std::string& /*config*/) {}

void MapCppReconSetup::_death() {}

void MapCppReconSetup::_process(Data* data) const {
  if (data == nullptr) Refuse("the data record is null");
  Spill* spill = data->GetSpill();
  if (spill == nullptr) Refuse("the data carry no spill");
  // This return and the next come before any list is made, so such a spill keeps the recon events
  // it had.
  if (spill->GetDAQData() == nullptr) return;
  if (spill->GetDaqEventType() != "physics_event") return;

  std::vector<Trigger*>* triggers = spill->GetDAQData()->GetTriggerArrayPtr();
  const size_t n_triggers = triggers->size();
  PendingReconEvents pending;
  std::vector<ReconEvent*>& events = *pending.list;
  // With no triggers the spill still gets a list, an empty one, in place of what it held.
  if (n_triggers == 0) {
    spill->SetReconEvents(pending.list.release());
    return;
  }

  // Every event exists before any is filled.
  events.reserve(n_triggers);
  for (size_t i = 0; i < n_triggers; ++i) {
    // The unique_ptr owns the event until the list holds it; the reserve above means push_back
    // need not allocate in between.
    std::unique_ptr<ReconEvent> event(new ReconEvent());
    events.push_back(event.get());
    event.release();
  }

  // Event i belongs to trigger i. If trigger 2 of 3 is refused, the throw unwinds pending, which
  // deletes all three events, filled or not.
  for (size_t i = 0; i < n_triggers; ++i) {
    const Trigger* trigger = triggers->at(i);
    if (trigger == nullptr) Refuse("trigger " + std::to_string(i) + " is null");
    const std::vector<V1290> hits = trigger->GetV1290Array();
    if (hits.empty()) {
      Refuse("trigger " + std::to_string(i) +
             " has no V1290 hits to take the particle-event number from");
    }
    // The first hit speaks for the whole trigger; later hits are not compared with it, and the
    // empty check above makes index 0 valid.
    const int part_event_number = hits[0].GetPartEventNumber();
    events.at(i)->SetPartEventNumber(part_event_number);
    events.at(i)->SetTOFEvent(new TOFEvent());
    events.at(i)->SetTriggerEvent(new TriggerEvent());
    events.at(i)->SetSciFiEvent(new SciFiEvent());
    events.at(i)->SetCkovEvent(new CkovEvent());
    events.at(i)->SetKLEvent(new KLEvent());
    events.at(i)->SetEMREvent(new EMREvent());
    events.at(i)->SetGlobalEvent(new GlobalEvent());
    events.at(i)->SetCutEvent(new Cuts());
    events.at(i)->SetCutsList(new std::vector<ReconCutDataBase*>());
  }

  // Reached once every trigger has passed, so the spill never receives a partly filled list.
  spill->SetReconEvents(pending.list.release());
}

}  // namespace ZANT

// ---------------------------------------------------------------------------------------
// The extension module _MapCppReconSetup: import runs its entry point init_MapCppReconSetup
// once, after the load-time version check.

ZANT_MAPPER_MODULE(MapCppReconSetup, ZANT::MapCppReconSetup)
