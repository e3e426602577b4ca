#ifndef ZANT_CORE_RECORDS_SPILL_HH
#define ZANT_CORE_RECORDS_SPILL_HH

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/DAQData.hh"
#include "core/records/KeptMembers.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/RecordFields.hh"
#include "core/records/SharedJson.hh"

namespace ZANT {

// One spill: its DAQ read-out, its reconstruction events and the errors recorded on it.
// Owns everything it points to.
class Spill : public KeptMembers<Spill> {
 public:
  Spill() {}
  Spill(const Spill& other);
  Spill& operator=(const Spill& other);
  ~Spill();

  int GetSpillNumber() const { return _spill_number; }
  void SetSpillNumber(int number) { _spill_number = number; }

  // "physics_event" for a spill of particle data; other types mark the start and end of
  // bursts and the like.
  std::string GetDaqEventType() const { return _daq_event_type; }
  void SetDaqEventType(const std::string& type) { _daq_event_type = type; }

  // Null when the spill has no DAQ data. The setter takes ownership.
  DAQData* GetDAQData() const { return _daq_data.get(); }
  void SetDAQData(DAQData* daq_data) {
    if (daq_data != _daq_data.get()) _daq_data.reset(daq_data);
  }

  // Null when the spill has no list. The setter takes ownership of the list and its
  // events and deletes the list held before.
  std::vector<ReconEvent*>* GetReconEvents() const { return _recon_events; }
  void SetReconEvents(std::vector<ReconEvent*>* recon_events);

  // The errors recorded on the spill, an object of arrays of texts keyed by the module
  // that recorded them; null when none were ever recorded.
  const Json::Value& GetErrors() const { return _errors.Get(); }
  void SetErrors(const Json::Value& errors) { _errors.Set(errors); }
  void SetErrors(Json::Value&& errors) { _errors.Set(std::move(errors)); }

 private:
  int _spill_number = 0;
  std::string _daq_event_type;
  std::unique_ptr<DAQData> _daq_data;
  std::vector<ReconEvent*>* _recon_events = nullptr;
  SharedJson _errors = SharedJson::Null();
};

// The members of a spill's document that the model reads (RecordFields.hh).
template <>
struct RecordTable<Spill> {
  static constexpr auto kMembers = std::make_tuple(
      RecordMember<&Spill::GetDAQData, &Spill::SetDAQData>{"daq_data"},
      StringMember<&Spill::GetDaqEventType, &Spill::SetDaqEventType>{"daq_event_type"},
      JsonMember<&Spill::GetErrors,
                 static_cast<void (Spill::*)(const Json::Value&)>(&Spill::SetErrors)>{"errors"},
      OwnedListMember<&Spill::GetReconEvents, &Spill::SetReconEvents>{"recon_events"},
      IntMember<&Spill::GetSpillNumber, &Spill::SetSpillNumber>{"spill_number"});
  static constexpr auto kNames = NamesInByteOrder(kMembers);
};

}  // namespace ZANT

#endif
