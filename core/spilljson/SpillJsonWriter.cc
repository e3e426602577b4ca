#include "core/spilljson/SpillJsonWriter.hh"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <type_traits>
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
// model's own members, which replace a kept member of the same name. The model's members are
// written in the order of the record's table (RecordFields.hh).
template <class Record>
class MergedObject {
 public:
  MergedObject(JsonTextWriter* out, const FlatMembersOf<Record>& kept)
      : out_(out), kept_(kept), text_(kept.Text()) {
    out_->Put('{');
  }

  // Starts the model's member of the field Field: writes the kept members that come before
  // it and drops a kept one of that name; the caller then writes the value.
  template <std::size_t Field>
  void Member() {
    WriteKept(kept_.template Before<Field>());
    next_kept_ = kept_.template After<Field>();
    Comma();
    out_->WriteKey(RecordTable<Record>::kNames[Field]);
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
  const FlatMembersOf<Record>& kept_;
  std::string_view text_;
  std::size_t next_kept_ = 0;
  bool empty_ = true;
};

// An item of a list held by value, and one held by an owned pointer, a null one as null.
template <class Item, class Write>
void WriteListItem(Output*, const Item& item, Write write_item) {
  write_item(item);
}
template <class Item, class Write>
void WriteListItem(Output* out, Item* const& item, Write write_item) {
  if (item != nullptr) {
    write_item(*item);
  } else {
    out->WriteNull();
  }
}

// Writes a record's list as an array.
template <class Item, class WriteItem>
void WriteList(Output* out, const std::vector<Item>& items, WriteItem write_item) {
  out->Put('[');
  bool first = true;
  for (const Item& item : items) {
    if (!first) out->Put(',');
    first = false;
    WriteListItem(out, item, write_item);
    out->Pass();
  }
  out->Put(']');
}

// A record's object: its kept members and those of its table that it holds.
template <class Record>
void WriteRecord(Output* out, const Record& record);

// Each kind of member (RecordFields.hh), written as the member of the field Field where the
// record holds it.

template <std::size_t Field, class Record, auto Get, auto Set, auto Has>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const IntMember<Get, Set, Has>&) {
  if constexpr (!std::is_null_pointer_v<decltype(Has)>) {
    if (!(record.*Has)()) return;
  }
  object->template Member<Field>();
  out->WriteInt((record.*Get)());
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const StringMember<Get, Set>&) {
  object->template Member<Field>();
  out->WriteString((record.*Get)());
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const JsonMember<Get, Set>&) {
  const Json::Value& value = (record.*Get)();
  if (value.isNull()) return;
  object->template Member<Field>();
  out->WriteValue(value);
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const RecordMember<Get, Set>&) {
  if (const auto* child = (record.*Get)()) {
    object->template Member<Field>();
    WriteRecord(out, *child);
  }
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const RecordListMember<Get, Set>&) {
  const auto& items = (record.*Get)();
  if (items.empty()) return;
  object->template Member<Field>();
  WriteList(out, items, [out](const auto& item) { WriteRecord(out, item); });
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const ValueListMember<Get, Set>&) {
  const auto& items = (record.*Get)();
  if (items.empty()) return;
  object->template Member<Field>();
  WriteList(out, items, [out](const auto& item) { WriteRecord(out, item); });
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const OwnedListMember<Get, Set>&) {
  if (const auto* items = (record.*Get)()) {
    object->template Member<Field>();
    WriteList(out, *items, [out](const auto& item) { WriteRecord(out, item); });
  }
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const ContentMember<Get, Set>&) {
  if (const OpaqueRecord* content = (record.*Get)()) {
    object->template Member<Field>();
    out->PutText(content->GetFlatContent().Text());
  }
}

template <std::size_t Field, class Record, auto Get, auto Set>
void WriteMember(Output* out, MergedObject<Record>* object, const Record& record,
                 const ContentListMember<Get, Set>&) {
  if (const auto* items = (record.*Get)()) {
    object->template Member<Field>();
    WriteList(out, *items,
              [out](const OpaqueRecord& item) { out->PutText(item.GetFlatContent().Text()); });
  }
}

template <class Record>
void WriteRecord(Output* out, const Record& record) {
  MergedObject<Record> object(out, record.GetFlatOtherMembers());
  ForEachMember<Record>([&](auto field, const auto& member) {
    WriteMember<decltype(field)::value>(out, &object, record, member);
  });
  object.Close();
}

}  // namespace

void SpillJsonWriter::Append(const Spill& spill, std::string* text) {
  Output out(text, nullptr);
  WriteRecord(&out, spill);
}

void SpillJsonWriter::AppendReconEvents(const Spill& spill, std::string* text) {
  if (const std::vector<ReconEvent*>* events = spill.GetReconEvents()) {
    Output out(text, nullptr);
    WriteList(&out, *events, [&out](const ReconEvent& event) { WriteRecord(&out, event); });
  }
}

void SpillJsonWriter::Write(const Spill& spill, Sink* sink) {
  std::string piece;
  Output out(&piece, sink);
  WriteRecord(&out, spill);
  out.Flush();
}

}  // namespace ZANT
