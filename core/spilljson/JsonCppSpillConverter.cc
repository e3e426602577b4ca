#include "core/spilljson/JsonCppSpillConverter.hh"

#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/records/FlatJson.hh"
#include "core/records/KeptMembers.hh"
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

  std::unique_ptr<Spill> ReadSpill(const Json::Value& document) {
    const PathStep root{nullptr, std::string_view(), 0};
    if (!IsObject(document)) Fail(root, "expected an object");
    std::unique_ptr<Spill> spill(new Spill());
    ReadRecord(document, root, spill.get());
    return spill;
  }

 private:
  // The members of object into *record: those of its table (RecordFields.hh) read, the
  // rest kept.
  template <class Record>
  void ReadRecord(const Json::Value& object, const PathStep& path, Record* record) {
    KeptMembersBuilder<Record> kept;
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string_view name = NameOf(it);
      const Json::Value& value = *it;
      const bool read = VisitMember<Record>(FindField<Record>(name), [&](const auto& member) {
        return Read(member, value, Member(path, name), record);
      });
      if (!read) FlatJsonWriter::AddMember(kept.Members(), name, value);
    }
    record->SetFlatOtherMembers(kept.Finish(writer_.Store()));
  }

  template <class Record>
  std::unique_ptr<Record> NewRecord(const Json::Value& object, const PathStep& path) {
    std::unique_ptr<Record> record(new Record());
    ReadRecord(object, path, record.get());
    return record;
  }

  // Each kind of member (RecordFields.hh): its value read into *record, true; or false
  // where the value is kept as it came (a null or an empty list); or the document refused.

  template <class Record, auto Get, auto Set, auto Has>
  bool Read(const IntMember<Get, Set, Has>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    (record->*Set)(ReadInt(value, path));
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const StringMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    (record->*Set)(ReadString(value, path));
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const JsonMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    if (!IsObject(value)) Fail(path, "expected an object");
    (record->*Set)(value);
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const RecordMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    using Child = Held<Get>;
    if (value.isNull()) return false;
    if (!IsObject(value)) Fail(path, "expected an object or null");
    (record->*Set)(NewRecord<Child>(value, path).release());
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const RecordListMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    using Child = HeldEntry<Get>;
    if (!IsArray(value)) Fail(path, "expected an array");
    if (value.empty()) return false;  // the model cannot tell none from empty
    std::vector<std::unique_ptr<Child>> items;
    items.reserve(value.size());
    Json::ArrayIndex index = 0;
    for (const Json::Value& entry : value) {
      const PathStep entry_path = Entry(path, index++);
      if (entry.isNull()) {
        items.emplace_back();
      } else if (IsObject(entry)) {
        items.push_back(NewRecord<Child>(entry, entry_path));
      } else {
        Fail(entry_path, "expected an object or null");
      }
    }
    std::vector<Child*> list;
    ReleaseInto(&items, &list);
    (record->*Set)(std::move(list));
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const ValueListMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    using Child = HeldEntry<Get>;
    if (!IsArray(value)) Fail(path, "expected an array");
    if (value.empty()) return false;
    std::vector<Child> items;
    items.reserve(value.size());
    Json::ArrayIndex index = 0;
    for (const Json::Value& entry : value) {
      const PathStep entry_path = Entry(path, index++);
      if (!IsObject(entry)) Fail(entry_path, "expected an object");
      items.emplace_back();
      ReadRecord(entry, entry_path, &items.back());
    }
    (record->*Set)(std::move(items));
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const OwnedListMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    using Child = HeldEntry<Get>;
    if (value.isNull()) return false;
    if (!IsArray(value)) Fail(path, "expected an array or null");
    std::vector<std::unique_ptr<Child>> items;
    items.reserve(value.size());
    Json::ArrayIndex index = 0;
    for (const Json::Value& entry : value) {
      const PathStep entry_path = Entry(path, index++);
      if (!IsObject(entry)) Fail(entry_path, "expected an object");
      items.push_back(NewRecord<Child>(entry, entry_path));
    }
    std::unique_ptr<std::vector<Child*>> list(new std::vector<Child*>());
    ReleaseInto(&items, list.get());
    (record->*Set)(list.release());
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const ContentMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    using Child = Held<Get>;
    if (value.isNull()) return false;
    if (!IsObject(value)) Fail(path, "expected an object or null");
    std::unique_ptr<Child> child(new Child());
    child->SetFlatContent(writer_.Value(value));
    (record->*Set)(child.release());
    return true;
  }

  template <class Record, auto Get, auto Set>
  bool Read(const ContentListMember<Get, Set>&, const Json::Value& value, const PathStep& path,
            Record* record) {
    using Child = HeldEntry<Get>;
    if (value.isNull()) return false;
    if (!IsArray(value)) Fail(path, "expected an array or null");
    std::vector<std::unique_ptr<Child>> items;
    items.reserve(value.size());
    for (const Json::Value& entry : value) {
      items.emplace_back(new Child());
      items.back()->SetFlatContent(writer_.Value(entry));
    }
    std::unique_ptr<std::vector<Child*>> list(new std::vector<Child*>());
    ReleaseInto(&items, list.get());
    (record->*Set)(list.release());
    return true;
  }

  FlatJsonWriter writer_;
};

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
