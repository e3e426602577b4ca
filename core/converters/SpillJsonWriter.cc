#include "core/converters/SpillJsonWriter.hh"

#include <cstddef>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "core/services/JsonTextWriter.hh"

namespace ZANT {

namespace {

// One object of the document: the members a record kept as they came, merged in key order
// with the model's own members, which replace a kept member of the same name. Anything but
// an object kept (a record filled by code may hold anything) gives no members.
class MergedObject {
 public:
  MergedObject(JsonTextWriter* out, const Json::Value& kept) : out_(out) {
    if (kept.type() == Json::objectValue) {
      next_kept_ = kept.begin();
      end_kept_ = kept.end();
    }
    out_->Put('{');
  }

  // Starts the model's member `name`: writes the kept members that come before it and
  // drops a kept one of that name; the caller then writes the value. The model's members
  // must come in ascending order of their names' bytes, the order of jsoncpp's map.
  void Member(std::string_view name) {
    for (; next_kept_ != end_kept_; ++next_kept_) {
      const int order = KeptName().compare(name);
      if (order > 0) break;
      if (order == 0) {
        ++next_kept_;
        break;
      }
      WriteKept();
    }
    Comma();
    out_->WriteKey(name);
  }

  // Writes the kept members after the model's last and closes the object.
  void Close() {
    for (; next_kept_ != end_kept_; ++next_kept_) WriteKept();
    out_->Put('}');
  }

 private:
  std::string_view KeptName() const {
    const char* end = nullptr;
    const char* name = next_kept_.memberName(&end);
    return std::string_view(name, static_cast<std::size_t>(end - name));
  }

  void WriteKept() {
    Comma();
    out_->WriteKey(KeptName());
    out_->WriteValue(*next_kept_);
  }

  void Comma() {
    if (!empty_) out_->Put(',');
    empty_ = false;
  }

  JsonTextWriter* out_;
  Json::Value::const_iterator next_kept_;
  Json::Value::const_iterator end_kept_;
  bool empty_ = true;
};

// Writes a record's list of owned pointers as an array, a null pointer as null.
template <class Item, class WriteItem>
void WriteList(JsonTextWriter* out, const std::vector<Item*>& items, WriteItem write_item) {
  out->Put('[');
  bool first = true;
  for (Item* item : items) {
    if (!first) out->Put(',');
    first = false;
    if (item != nullptr) {
      write_item(*item);
    } else {
      out->WriteNull();
    }
  }
  out->Put(']');
}

void WriteHit(JsonTextWriter* out, const V1290& hit) {
  MergedObject object(out, hit.GetOtherMembers());
  if (hit.HasPartEventNumber()) {
    object.Member("part_event_number");
    out->WriteInt(hit.GetPartEventNumber());
  }
  object.Close();
}

// The trigger is the DAQ data's own, held by a pointer to non-const: its hits are read in
// place through GetV1290ArrayPtr(), as GetV1290Array() would copy every one.
void WriteTrigger(JsonTextWriter* out, Trigger& trigger) {
  MergedObject object(out, trigger.GetOtherMembers());
  const std::vector<V1290>& hits = *trigger.GetV1290ArrayPtr();
  if (!hits.empty()) {
    object.Member("V1290");
    out->Put('[');
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (i > 0) out->Put(',');
      WriteHit(out, hits[i]);
    }
    out->Put(']');
  }
  object.Close();
}

void WriteDAQData(JsonTextWriter* out, const DAQData& daq_data) {
  MergedObject object(out, daq_data.GetOtherMembers());
  const std::vector<Trigger*>& triggers = daq_data.GetTriggerArray();
  if (!triggers.empty()) {
    object.Member("trigger");
    WriteList(out, triggers, [out](Trigger& trigger) { WriteTrigger(out, trigger); });
  }
  object.Close();
}

// An optional record of a recon event, written as its content.
void WriteRecord(JsonTextWriter* out, MergedObject* object, const char* name,
                 const OpaqueRecord* record) {
  if (record == nullptr) return;
  object->Member(name);
  out->WriteValue(record->GetContent());
}

void WriteReconEvent(JsonTextWriter* out, const ReconEvent& event) {
  MergedObject object(out, event.GetOtherMembers());
  // In the order of the names.
  WriteRecord(out, &object, "ckov_event", event.GetCkovEvent());
  WriteRecord(out, &object, "cut_event", event.GetCutEvent());
  if (const std::vector<ReconCutDataBase*>* cuts = event.GetCutsList()) {
    object.Member("cuts_list");
    WriteList(out, *cuts,
              [out](const ReconCutDataBase& cut) { out->WriteValue(cut.GetContent()); });
  }
  WriteRecord(out, &object, "emr_event", event.GetEMREvent());
  WriteRecord(out, &object, "global_event", event.GetGlobalEvent());
  WriteRecord(out, &object, "kl_event", event.GetKLEvent());
  if (event.HasPartEventNumber()) {
    object.Member("part_event_number");
    out->WriteInt(event.GetPartEventNumber());
  }
  WriteRecord(out, &object, "scifi_event", event.GetSciFiEvent());
  WriteRecord(out, &object, "tof_event", event.GetTOFEvent());
  WriteRecord(out, &object, "trigger_event", event.GetTriggerEvent());
  object.Close();
}

void WriteSpill(JsonTextWriter* out, const Spill& spill) {
  MergedObject object(out, spill.GetOtherMembers());
  // In the order of the names.
  if (const DAQData* daq_data = spill.GetDAQData()) {
    object.Member("daq_data");
    WriteDAQData(out, *daq_data);
  }
  object.Member("daq_event_type");
  out->WriteString(spill.GetDaqEventType());
  if (!spill.GetErrors().isNull()) {
    object.Member("errors");
    out->WriteValue(spill.GetErrors());
  }
  if (const std::vector<ReconEvent*>* events = spill.GetReconEvents()) {
    object.Member("recon_events");
    WriteList(out, *events, [out](const ReconEvent& event) { WriteReconEvent(out, event); });
  }
  object.Member("spill_number");
  out->WriteInt(spill.GetSpillNumber());
  object.Close();
}

}  // namespace

void SpillJsonWriter::Append(const Spill& spill, std::string* text) {
  JsonTextWriter out(text);
  WriteSpill(&out, spill);
}

}  // namespace ZANT
