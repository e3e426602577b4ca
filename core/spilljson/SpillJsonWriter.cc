#include "core/spilljson/SpillJsonWriter.hh"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "core/records/RecordFields.hh"

#include "core/services/JsonTextWriter.hh"

namespace ZANT {

namespace {

// The text's writer, which, writing for a sink, hands it what it has written once there
// is enough of it, between two values.
class Output : public JsonTextWriter {
 public:
  Output(std::string* text, SpillJsonWriter::Sink* sink)
      : JsonTextWriter(text), text_(text), sink_(sink) {}

  // Called between the values of a list: a spill's text is almost all in its lists.
  void Pass() {
    if (sink_ != nullptr && text_->size() >= kPiece) Flush();
  }
  void Flush() {
    if (sink_ == nullptr || text_->empty()) return;
    sink_->Take(text_->data(), text_->size());
    text_->clear();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  std::string* text_;
  SpillJsonWriter::Sink* sink_;
};

// One object of the document: the members a record kept flat, merged in key order with the
// model's own members, which replace a kept member of the same name. Fields is the record's
// table (RecordFields.hh); the model's members are written in its order.
template <class Fields>
class MergedObject {
 public:
  MergedObject(JsonTextWriter* out, const FlatMembers& kept)
      : out_(out), kept_(kept), text_(kept.Text()) {
    out_->Put('{');
  }

  // Starts the model's member `field`: writes the kept members that come before it and
  // drops a kept one of that name; the caller then writes the value.
  void Member(typename Fields::Field field) {
    WriteKept(kept_.Before(field));
    next_kept_ = kept_.After(field);
    Comma();
    out_->WriteKey(Fields::Name(field));
  }

  // Writes the kept members after the model's last and closes the object.
  void Close() {
    WriteKept(text_.size());
    out_->Put('}');
  }

 private:
  // The kept members from the last one written up to end, each with its comma; the comma
  // after the last of them is left to the next member.
  void WriteKept(std::size_t end) {
    if (end <= next_kept_) return;
    Comma();
    out_->PutText(text_.substr(next_kept_, end - next_kept_ - 1));
    next_kept_ = end;
  }

  void Comma() {
    if (!empty_) out_->Put(',');
    empty_ = false;
  }

  JsonTextWriter* out_;
  const FlatMembers& kept_;
  std::string_view text_;
  std::size_t next_kept_ = 0;
  bool empty_ = true;
};

// Writes a record's list of owned pointers as an array, a null pointer as null.
template <class Item, class WriteItem>
void WriteList(Output* out, const std::vector<Item*>& items, WriteItem write_item) {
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
    out->Pass();
  }
  out->Put(']');
}

void WriteHit(JsonTextWriter* out, const V1290& hit) {
  MergedObject<HitFields> object(out, hit.GetFlatOtherMembers());
  if (hit.HasPartEventNumber()) {
    object.Member(HitFields::kPartEventNumber);
    out->WriteInt(hit.GetPartEventNumber());
  }
  object.Close();
}

// The trigger is the DAQ data's own, held by a pointer to non-const: its hits are read in
// place through GetV1290ArrayPtr(), as GetV1290Array() would copy every one.
void WriteTrigger(Output* out, Trigger& trigger) {
  MergedObject<TriggerFields> object(out, trigger.GetFlatOtherMembers());
  const std::vector<V1290>& hits = *trigger.GetV1290ArrayPtr();
  if (!hits.empty()) {
    object.Member(TriggerFields::kV1290);
    out->Put('[');
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (i > 0) out->Put(',');
      WriteHit(out, hits[i]);
      out->Pass();
    }
    out->Put(']');
  }
  object.Close();
}

void WriteDAQData(Output* out, const DAQData& daq_data) {
  MergedObject<DAQDataFields> object(out, daq_data.GetFlatOtherMembers());
  const std::vector<Trigger*>& triggers = daq_data.GetTriggerArray();
  if (!triggers.empty()) {
    object.Member(DAQDataFields::kTrigger);
    WriteList(out, triggers, [out](Trigger& trigger) { WriteTrigger(out, trigger); });
  }
  object.Close();
}

void WriteReconEvent(Output* out, const ReconEvent& event) {
  MergedObject<ReconEventFields> object(out, event.GetFlatOtherMembers());
  // Every member in the order of the names: the records' and the model's own interleave.
  const ReconEventRecord* record = std::begin(kReconEventRecords);
  const ReconEventRecord* const records_end = std::end(kReconEventRecords);
  for (std::size_t i = 0; i < std::size(ReconEventFields::kNames); ++i) {
    const auto field = static_cast<ReconEventFields::Field>(i);
    if (record != records_end && record->name == ReconEventFields::Name(field)) {
      if (const OpaqueRecord* content = record->get(event)) {
        object.Member(field);
        out->PutText(content->GetFlatContent().Text());
      }
      ++record;
    } else if (field == ReconEventFields::kCutsList) {
      if (const std::vector<ReconCutDataBase*>* cuts = event.GetCutsList()) {
        object.Member(field);
        WriteList(out, *cuts, [out](const ReconCutDataBase& cut) {
          out->PutText(cut.GetFlatContent().Text());
        });
      }
    } else if (field == ReconEventFields::kPartEventNumber) {
      if (event.HasPartEventNumber()) {
        object.Member(field);
        out->WriteInt(event.GetPartEventNumber());
      }
    }
  }
  object.Close();
}

void WriteReconEvents(Output* out, const std::vector<ReconEvent*>& events) {
  WriteList(out, events, [out](const ReconEvent& event) { WriteReconEvent(out, event); });
}

void WriteSpill(Output* out, const Spill& spill) {
  MergedObject<SpillFields> object(out, spill.GetFlatOtherMembers());
  // In the order of the names.
  if (const DAQData* daq_data = spill.GetDAQData()) {
    object.Member(SpillFields::kDaqData);
    WriteDAQData(out, *daq_data);
  }
  object.Member(SpillFields::kDaqEventType);
  out->WriteString(spill.GetDaqEventType());
  if (!spill.GetErrors().isNull()) {
    object.Member(SpillFields::kErrors);
    out->WriteValue(spill.GetErrors());
  }
  if (const std::vector<ReconEvent*>* events = spill.GetReconEvents()) {
    object.Member(SpillFields::kReconEvents);
    WriteReconEvents(out, *events);
  }
  object.Member(SpillFields::kSpillNumber);
  out->WriteInt(spill.GetSpillNumber());
  object.Close();
}

}  // namespace

void SpillJsonWriter::Append(const Spill& spill, std::string* text) {
  Output out(text, nullptr);
  WriteSpill(&out, spill);
}

void SpillJsonWriter::AppendReconEvents(const Spill& spill, std::string* text) {
  if (const std::vector<ReconEvent*>* events = spill.GetReconEvents()) {
    Output out(text, nullptr);
    WriteReconEvents(&out, *events);
  }
}

void SpillJsonWriter::Write(const Spill& spill, Sink* sink) {
  std::string piece;
  Output out(&piece, sink);
  WriteSpill(&out, spill);
  out.Flush();
}

}  // namespace ZANT
