/*
 * Turns the spill of a Data record into a JSON document, walking from the spill down through its
 * DAQ data, triggers and hits, and through its recon events. Each level starts from a copy of the
 * members its record kept and then sets the modelled ones, so a modelled value wins where both
 * hold the same name. What a record lacks is mostly left out, not written as null, so a kept
 * member of that name shows through.
 */
#include "core/converters/CppJsonSpillConverter.hh"

#include <utility>
#include <vector>

#include "core/services/Exception.hh"

namespace ZANT {

namespace {

const char kLocation[] = "CppJsonSpillConverter::_convert";

// The members a record kept as they came, which the model's own members then overwrite.
// Anything but an object (a record filled by code may hold anything) gives nothing.
Json::Value StartFrom(const Json::Value& other_members) {
  return other_members.type() == Json::objectValue ? other_members
                                                   : Json::Value(Json::objectValue);
}

Json::Value WriteHit(const V1290& hit) {
  Json::Value object = StartFrom(hit.GetOtherMembers());
  // A hit without a number gets no member, so it can be told from a hit numbered 0.
  if (hit.HasPartEventNumber()) object["part_event_number"] = hit.GetPartEventNumber();
  return object;
}

Json::Value WriteTrigger(Trigger& trigger) {
  Json::Value object = StartFrom(trigger.GetOtherMembers());
  // Read in place: GetV1290Array() would copy every hit.
  const std::vector<V1290>& hits = *trigger.GetV1290ArrayPtr();
  // An empty list writes nothing: JsonCppSpillConverter keeps an empty "V1290" among the other
  // members, and that copy is already in the object.
  if (!hits.empty()) {
    Json::Value array(Json::arrayValue);
    for (const V1290& hit : hits) array.append(WriteHit(hit));
    object["V1290"] = std::move(array);
  }
  return object;
}

Json::Value WriteDAQData(const DAQData& daq_data) {
  Json::Value object = StartFrom(daq_data.GetOtherMembers());
  const std::vector<Trigger*>& triggers = daq_data.GetTriggerArray();
  if (!triggers.empty()) {
    Json::Value array(Json::arrayValue);
    for (Trigger* trigger : triggers) {
      // A null trigger is written as JSON null, so the ones after it keep their index: a list of
      // trigger, null, trigger gives three entries.
      array.append(trigger != nullptr ? WriteTrigger(*trigger) : Json::Value());
    }
    object["trigger"] = std::move(array);
  }
  return object;
}

// The records of a recon event that carry their JSON object as it came.
template <class Record, Record* (ReconEvent::*Get)() const>
const OpaqueRecord* GetRecord(const ReconEvent& event) {
  // The return converts the concrete record pointer to its base, which gives all the getters one
  // signature and lets them share the table below.
  return (event.*Get)();
}

struct RecordMember {
  const char* name;
  const OpaqueRecord* (*get)(const ReconEvent& event);
};

const RecordMember kRecordMembers[] = {
    {"tof_event", &GetRecord<TOFEvent, &ReconEvent::GetTOFEvent>},
    {"trigger_event", &GetRecord<TriggerEvent, &ReconEvent::GetTriggerEvent>},
    {"scifi_event", &GetRecord<SciFiEvent, &ReconEvent::GetSciFiEvent>},
    {"ckov_event", &GetRecord<CkovEvent, &ReconEvent::GetCkovEvent>},
    {"kl_event", &GetRecord<KLEvent, &ReconEvent::GetKLEvent>},
    {"emr_event", &GetRecord<EMREvent, &ReconEvent::GetEMREvent>},
    {"global_event", &GetRecord<GlobalEvent, &ReconEvent::GetGlobalEvent>},
    {"cut_event", &GetRecord<Cuts, &ReconEvent::GetCutEvent>},
};

Json::Value WriteReconEvent(const ReconEvent& event) {
  Json::Value object = StartFrom(event.GetOtherMembers());
  if (event.HasPartEventNumber()) object["part_event_number"] = event.GetPartEventNumber();
  for (const RecordMember& member : kRecordMembers) {
    if (const OpaqueRecord* record = member.get(event)) object[member.name] = record->GetContent();
  }
  // Here the pointer tells a missing list from an empty one: null writes nothing, while an empty
  // list writes an empty array.
  if (const std::vector<ReconCutDataBase*>* cuts = event.GetCutsList()) {
    Json::Value array(Json::arrayValue);
    for (const ReconCutDataBase* cut : *cuts) {
      array.append(cut != nullptr ? cut->GetContent() : Json::Value());
    }
    object["cuts_list"] = std::move(array);
  }
  return object;
}

Json::Value WriteSpill(const Spill& spill) {
  Json::Value object = StartFrom(spill.GetOtherMembers());
  // These two members are set unconditionally, even if the spill was read from a document without
  // them.
  object["spill_number"] = spill.GetSpillNumber();
  object["daq_event_type"] = spill.GetDaqEventType();
  if (const DAQData* daq_data = spill.GetDAQData()) object["daq_data"] = WriteDAQData(*daq_data);
  if (const std::vector<ReconEvent*>* events = spill.GetReconEvents()) {
    Json::Value array(Json::arrayValue);
    for (const ReconEvent* event : *events) {
      array.append(event != nullptr ? WriteReconEvent(*event) : Json::Value());
    }
    object["recon_events"] = std::move(array);
  }
  if (!spill.GetErrors().isNull()) object["errors"] = spill.GetErrors();
  return object;
}

}  // namespace

// The data pointer is used unchecked, so it must not be null; a record without a spill throws. The
// caller owns the returned document.
Json::Value* CppJsonSpillConverter::_convert(const Data* data) const {
  const Spill* spill = data->GetSpill();
  if (spill == nullptr) {
    throw Exceptions::Exception(Exceptions::kRecoverable, "Data has no spill to write",
                                kLocation);
  }
  return new Json::Value(WriteSpill(*spill));
}

}  // namespace ZANT
