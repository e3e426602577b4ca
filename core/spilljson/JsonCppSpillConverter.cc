/*
 * Walks a parsed JSON document from the top down and builds the spill record tree from it. At each
 * object one loop sorts the members: a name the model knows goes to its setter or to the reader of
 * the nested record, and the rest go to that object's own builder, whose text ends up in one store
 * shared through the writer. Alongside the values runs a chain of path steps on the call stack,
 * which costs nothing until an error has to name the place. Records stay in unique pointers until
 * a setter takes them, so an exception at any depth frees what was built so far.
 */
#include "core/spilljson/JsonCppSpillConverter.hh"

#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/FlatJson.hh"
#include "core/records/RecordFields.hh"
#include "core/services/Exception.hh"

namespace ZANT {

namespace {

const char kLocation[] = "JsonCppSpillConverter::_convert";

// Where a value sits in the document: a chain of steps on the reader's stack, rendered
// only when an error names it ("daq_data.trigger[2].V1290[0].part_event_number").
struct PathStep {
  // Points into a caller's stack frame, so a step must not outlive the step it was made from. The
  // readers therefore keep a list's path in a named local while its entries refer to it.
  const PathStep* parent;   // null for the document itself
  // The test is on the data pointer and not on the length, so a member whose name is the empty
  // string still counts as a member.
  std::string_view member;  // the member's name, or null for an array entry
  Json::ArrayIndex index;   // the entry's index when member is null
};

PathStep Member(const PathStep& parent, std::string_view name) {
  return PathStep{&parent, name, 0};
}

PathStep Entry(const PathStep& parent, Json::ArrayIndex index) {
  return PathStep{&parent, std::string_view(), index};
}

void AppendPath(const PathStep& step, std::string* text) {
  if (step.parent == nullptr) return;
  // Recursing to the parent first puts the outermost name in front: for entry 2 of the triggers
  // the text grows as "daq_data", "daq_data.trigger", "daq_data.trigger[2]".
  AppendPath(*step.parent, text);
  if (step.member.data() != nullptr) {
    if (!text->empty()) text->push_back('.');
    text->append(step.member.data(), step.member.size());
  } else {
    text->push_back('[');
    text->append(std::to_string(step.index));
    text->push_back(']');
  }
}

[[noreturn]] void Fail(const PathStep& step, const char* problem) {
  std::string message;
  AppendPath(step, &message);
  // Only the root has no steps to render, so a document of the wrong type reads "document:
  // expected an object".
  if (message.empty()) message = "document";
  message += ": ";
  message += problem;
  throw Exceptions::Exception(Exceptions::kRecoverable, message, kLocation);
}

// Type checks look at the stored type only: jsoncpp's isInt() also accepts 5.0, and its
// as...() conversions throw or truncate.
bool IsObject(const Json::Value& value) { return value.type() == Json::objectValue; }
bool IsArray(const Json::Value& value) { return value.type() == Json::arrayValue; }

// Accepts both of jsoncpp's integer types, since a small positive number may be stored as either.
// 2147483647 passes and 2147483648 is refused, whichever type holds it.
int ReadInt(const Json::Value& value, const PathStep& path) {
  if (value.type() == Json::intValue) {
    const Json::LargestInt number = value.asLargestInt();
    if (number < INT_MIN || number > INT_MAX) Fail(path, "integer out of range");
    return static_cast<int>(number);
  }
  if (value.type() == Json::uintValue) {
    const Json::LargestUInt number = value.asLargestUInt();
    // Compared as unsigned: converting to signed first would turn 18446744073709551615 into -1,
    // which would pass as an int.
    if (number > static_cast<Json::LargestUInt>(INT_MAX)) Fail(path, "integer out of range");
    return static_cast<int>(number);
  }
  // Doubles end here even when whole, such as 5.0, and so do null, booleans and strings.
  Fail(path, "expected an integer");
}

std::string ReadString(const Json::Value& value, const PathStep& path) {
  // Without this check asString() would turn null into an empty string and a number into its
  // digits.
  if (value.type() != Json::stringValue) Fail(path, "expected a string");
  return value.asString();
}

// The name of the member an iterator stands on, without making a string of it.
template <class Iterator>
std::string_view NameOf(const Iterator& it) {
  // The length comes from the two pointers, so a name with a NUL byte inside is kept whole. The
  // view points at the document's own key and lasts only while the document keeps that member.
  const char* end = nullptr;
  const char* begin = it.memberName(&end);
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// Hands the owned entries to a list of raw pointers, as the records take them. Nothing can
// throw once the list has its room.
template <class T>
void ReleaseInto(std::vector<std::unique_ptr<T>>* items, std::vector<T*>* list) {
  // If this allocation fails, the entries still belong to items and are freed with it. An empty
  // unique pointer later gives a null pointer, so null entries keep their places in the list.
  list->reserve(list->size() + items->size());
  for (std::unique_ptr<T>& item : *items) list->push_back(item.release());
  items->clear();
}

// The reading of one document: every record it makes keeps what the model does not read
// flat, in one store for the whole spill.
class SpillReading {
 public:
  SpillReading() : writer_(std::make_shared<FlatTextStore>()) {}

  std::unique_ptr<Spill> ReadSpill(const Json::Value& document);

 private:
  V1290 ReadHit(const Json::Value& object, const PathStep& path);
  std::unique_ptr<Trigger> ReadTrigger(const Json::Value& object, const PathStep& path);
  std::unique_ptr<DAQData> ReadDAQData(const Json::Value& object, const PathStep& path);
  std::unique_ptr<ReconEvent> ReadReconEvent(const Json::Value& object, const PathStep& path);
  void ReadReconEvents(const Json::Value& array, const PathStep& path, Spill* spill);
  void ReadCutsList(const Json::Value& array, ReconEvent* event);

  FlatMembers Finish(FlatMembersBuilder* kept) { return kept->Finish(writer_.Store()); }

  FlatJsonWriter writer_;
};

V1290 SpillReading::ReadHit(const Json::Value& object, const PathStep& path) {
  using F = HitFields;
  V1290 hit;
  FlatMembersBuilder kept(F::kNames, std::size(F::kNames));
  // jsoncpp iterates an object in the byte order of its names, each name once, so the kept members
  // reach the builder already sorted and without duplicates. SpillJsonWriter's merge by key order
  // depends on that; SpillTextReader has to sort its own.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string_view name = NameOf(it);
    if (name == F::Name(F::kPartEventNumber)) {
      hit.SetPartEventNumber(ReadInt(*it, Member(path, name)));
    } else {
      FlatJsonWriter::AddMember(&kept, name, *it);
    }
  }
  hit.SetFlatOtherMembers(Finish(&kept));
  return hit;
}

std::unique_ptr<Trigger> SpillReading::ReadTrigger(const Json::Value& object,
                                                   const PathStep& path) {
  using F = TriggerFields;
  std::unique_ptr<Trigger> trigger(new Trigger());
  FlatMembersBuilder kept(F::kNames, std::size(F::kNames));
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string_view name = NameOf(it);
    const Json::Value& value = *it;
    if (name == F::Name(F::kV1290)) {
      // A named local, because each entry's path holds its address for as long as the loop runs.
      const PathStep hits_path = Member(path, name);
      if (!IsArray(value)) Fail(hits_path, "expected an array");
      // SpillJsonWriter writes no such member for an empty list of hits, so the kept text "[]" is
      // what brings it back, while an absent member stays absent.
      if (value.empty()) {
        FlatJsonWriter::AddMember(&kept, name, value);  // the model cannot tell none from empty
        continue;
      }
      std::vector<V1290> hits;
      hits.reserve(value.size());
      Json::ArrayIndex index = 0;
      for (const Json::Value& entry : value) {
        const PathStep entry_path = Entry(hits_path, index++);
        // Null is refused here, unlike in the trigger list: hits are stored by value, so there is
        // no null hit to stand for it.
        if (!IsObject(entry)) Fail(entry_path, "expected an object");
        hits.push_back(ReadHit(entry, entry_path));
      }
      trigger->SetV1290Array(std::move(hits));
    } else {
      FlatJsonWriter::AddMember(&kept, name, value);
    }
  }
  trigger->SetFlatOtherMembers(Finish(&kept));
  return trigger;
}

std::unique_ptr<DAQData> SpillReading::ReadDAQData(const Json::Value& object,
                                                   const PathStep& path) {
  using F = DAQDataFields;
  std::unique_ptr<DAQData> daq_data(new DAQData());
  FlatMembersBuilder kept(F::kNames, std::size(F::kNames));
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string_view name = NameOf(it);
    const Json::Value& value = *it;
    if (name == F::Name(F::kTrigger)) {
      const PathStep triggers_path = Member(path, name);
      if (!IsArray(value)) Fail(triggers_path, "expected an array");
      if (value.empty()) {
        FlatJsonWriter::AddMember(&kept, name, value);
        continue;
      }
      // Owns the triggers until the whole list has been read, so an error in the third entry frees
      // the first two.
      std::vector<std::unique_ptr<Trigger>> triggers;
      triggers.reserve(value.size());
      Json::ArrayIndex index = 0;
      for (const Json::Value& entry : value) {
        const PathStep entry_path = Entry(triggers_path, index++);
        if (entry.isNull()) {
          // An empty pointer holds the place of a null entry: [null,{}] gives a list of two, and
          // SpillJsonWriter writes the first as null again.
          triggers.emplace_back();
        } else if (IsObject(entry)) {
          triggers.push_back(ReadTrigger(entry, entry_path));
        } else {
          Fail(entry_path, "expected an object or null");
        }
      }
      std::vector<Trigger*> list;
      ReleaseInto(&triggers, &list);
      daq_data->SetTriggerArray(std::move(list));
    } else {
      FlatJsonWriter::AddMember(&kept, name, value);
    }
  }
  daq_data->SetFlatOtherMembers(Finish(&kept));
  return daq_data;
}

const ReconEventRecord* FindRecord(std::string_view name) {
  for (const ReconEventRecord& record : kReconEventRecords) {
    if (name == record.name) return &record;
  }
  return nullptr;
}

// Entries are not checked for type, so no path is needed: [null,5] gives two cuts whose contents
// are the texts null and 5.
void SpillReading::ReadCutsList(const Json::Value& array, ReconEvent* event) {
  std::vector<std::unique_ptr<ReconCutDataBase>> cuts;
  cuts.reserve(array.size());
  for (const Json::Value& entry : array) {
    cuts.emplace_back(new ReconCutDataBase());
    cuts.back()->SetFlatContent(writer_.Value(entry));
  }
  // The list itself is on the heap because its pointer carries meaning: an empty array gives an
  // empty list, which is written back as [], and no list at all means no member. That is why an
  // empty array is not kept as text here, as it is for triggers and hits.
  std::unique_ptr<std::vector<ReconCutDataBase*>> list(new std::vector<ReconCutDataBase*>());
  ReleaseInto(&cuts, list.get());
  event->SetCutsList(list.release());
}

std::unique_ptr<ReconEvent> SpillReading::ReadReconEvent(const Json::Value& object,
                                                         const PathStep& path) {
  using F = ReconEventFields;
  std::unique_ptr<ReconEvent> event(new ReconEvent());
  FlatMembersBuilder kept(F::kNames, std::size(F::kNames));
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string_view name = NameOf(it);
    const Json::Value& value = *it;
    if (name == F::Name(F::kPartEventNumber)) {
      event->SetPartEventNumber(ReadInt(value, Member(path, name)));
    } else if (const ReconEventRecord* record = FindRecord(name)) {
      if (value.isNull()) {
        // A record that is not set is left out on writing, so null is kept as text to tell it from
        // an absent member.
        FlatJsonWriter::AddMember(&kept, name, value);
      } else if (IsObject(value)) {
        // The whole object is stored as one text; nothing inside it is looked at or checked.
        record->set(event.get(), writer_.Value(value));
      } else {
        Fail(Member(path, name), "expected an object or null");
      }
    } else if (name == F::Name(F::kCutsList)) {
      if (value.isNull()) {
        FlatJsonWriter::AddMember(&kept, name, value);
      } else if (IsArray(value)) {
        ReadCutsList(value, event.get());
      } else {
        Fail(Member(path, name), "expected an array or null");
      }
    } else {
      FlatJsonWriter::AddMember(&kept, name, value);
    }
  }
  event->SetFlatOtherMembers(Finish(&kept));
  return event;
}

void SpillReading::ReadReconEvents(const Json::Value& array, const PathStep& path, Spill* spill) {
  std::vector<std::unique_ptr<ReconEvent>> events;
  events.reserve(array.size());
  Json::ArrayIndex index = 0;
  for (const Json::Value& entry : array) {
    const PathStep entry_path = Entry(path, index++);
    // A null event is refused, although a null trigger is accepted.
    if (!IsObject(entry)) Fail(entry_path, "expected an object");
    events.push_back(ReadReconEvent(entry, entry_path));
  }
  std::unique_ptr<std::vector<ReconEvent*>> list(new std::vector<ReconEvent*>());
  ReleaseInto(&events, list.get());
  spill->SetReconEvents(list.release());
}

std::unique_ptr<Spill> SpillReading::ReadSpill(const Json::Value& document) {
  using F = SpillFields;
  // The null parent is what ends the recursion in AppendPath.
  const PathStep root{nullptr, std::string_view(), 0};
  // Without this check a null document, which has no members to iterate, would be read as an empty
  // spill.
  if (!IsObject(document)) Fail(root, "expected an object");
  std::unique_ptr<Spill> spill(new Spill());
  FlatMembersBuilder kept(F::kNames, std::size(F::kNames));
  for (auto it = document.begin(); it != document.end(); ++it) {
    const std::string_view name = NameOf(it);
    const Json::Value& value = *it;
    if (name == F::Name(F::kSpillNumber)) {
      // No member is required. Where this one or the event type is absent, the new Spill's own
      // value stays, and SpillJsonWriter writes both members in either case.
      spill->SetSpillNumber(ReadInt(value, Member(root, name)));
    } else if (name == F::Name(F::kDaqEventType)) {
      spill->SetDaqEventType(ReadString(value, Member(root, name)));
    } else if (name == F::Name(F::kDaqData)) {
      const PathStep daq_path = Member(root, name);
      if (value.isNull()) {
        FlatJsonWriter::AddMember(&kept, name, value);
      } else if (IsObject(value)) {
        spill->SetDAQData(ReadDAQData(value, daq_path).release());
      } else {
        Fail(daq_path, "expected an object or null");
      }
    } else if (name == F::Name(F::kReconEvents)) {
      const PathStep events_path = Member(root, name);
      if (value.isNull()) {
        FlatJsonWriter::AddMember(&kept, name, value);
      } else if (IsArray(value)) {
        ReadReconEvents(value, events_path, spill.get());
      } else {
        Fail(events_path, "expected an array or null");
      }
    } else if (name == F::Name(F::kErrors)) {
      // Null is refused here, unlike for the DAQ data and the recon events. The errors go to the
      // spill as a JSON value rather than as flat text, and the writer leaves the member out when
      // that value is null.
      if (!IsObject(value)) Fail(Member(root, name), "expected an object");
      spill->SetErrors(value);
    } else {
      FlatJsonWriter::AddMember(&kept, name, value);
    }
  }
  spill->SetFlatOtherMembers(Finish(&kept));
  return spill;
}

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* document) const {
  std::unique_ptr<Data> data(new Data());
  // One SpillReading serves one document, so each spill gets a store of its own. If the reading
  // throws, the still empty Data is freed by its unique pointer.
  data->SetSpill(SpillReading().ReadSpill(*document).release());
  return data.release();
}

Data* JsonCppSpillConverter::convert_moving(Json::Value* document) const {
  // _convert dereferences the document without a check, so null has to be stopped before the call.
  if (document == nullptr) throw NullInputException(_name);
  return _convert(document);
}

}  // namespace ZANT
