#include "core/converters/JsonCppSpillConverter.hh"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/services/Exception.hh"

namespace ZANT {

namespace {

const char kLocation[] = "JsonCppSpillConverter::_convert";

// Where a value sits in the document: a chain of steps on the reader's stack, rendered
// only when an error names it ("daq_data.trigger[2].V1290[0].part_event_number").
struct PathStep {
  const PathStep* parent;  // null for the document itself
  const char* member;      // the member's name, or null for an array entry
  Json::ArrayIndex index;  // the entry's index when member is null
};

PathStep Member(const PathStep& parent, const char* name) { return PathStep{&parent, name, 0}; }

PathStep Entry(const PathStep& parent, Json::ArrayIndex index) {
  return PathStep{&parent, nullptr, index};
}

void AppendPath(const PathStep& step, std::string* text) {
  if (step.parent == nullptr) return;
  AppendPath(*step.parent, text);
  if (step.member != nullptr) {
    if (!text->empty()) text->push_back('.');
    text->append(step.member);
  } else {
    text->push_back('[');
    text->append(std::to_string(step.index));
    text->push_back(']');
  }
}

[[noreturn]] void Fail(const PathStep& step, const char* problem) {
  std::string message;
  AppendPath(step, &message);
  if (message.empty()) message = "document";
  message += ": ";
  message += problem;
  throw Exceptions::Exception(Exceptions::kRecoverable, message, kLocation);
}

// Type checks look at the stored type only: jsoncpp's isInt() also accepts 5.0, and its
// as...() conversions throw or truncate.
bool IsObject(const Json::Value& value) { return value.type() == Json::objectValue; }
bool IsArray(const Json::Value& value) { return value.type() == Json::arrayValue; }

int ReadInt(const Json::Value& value, const PathStep& path) {
  if (value.type() == Json::intValue) {
    const Json::LargestInt number = value.asLargestInt();
    if (number < INT_MIN || number > INT_MAX) Fail(path, "integer out of range");
    return static_cast<int>(number);
  }
  if (value.type() == Json::uintValue) {
    const Json::LargestUInt number = value.asLargestUInt();
    if (number > static_cast<Json::LargestUInt>(INT_MAX)) Fail(path, "integer out of range");
    return static_cast<int>(number);
  }
  Fail(path, "expected an integer");
}

std::string ReadString(const Json::Value& value, const PathStep& path) {
  if (value.type() != Json::stringValue) Fail(path, "expected a string");
  return value.asString();
}

// The reading runs on a document the caller keeps (convert), whose members are copied into
// the records, or on one handed over to be used up (convert_moving), whose members are
// moved into them. Doc is const Json::Value for the first, Json::Value for the second;
// Take gives the member as the document allows, to be copied or moved where it goes.
inline const Json::Value& Take(const Json::Value& value) { return value; }
inline Json::Value&& Take(Json::Value& value) { return std::move(value); }

// The name of the member an iterator stands on, without making a string of it.
struct Name {
  const char* begin;
  const char* end;

  template <class Iterator>
  explicit Name(const Iterator& it) : begin(it.memberName(&end)) {}

  template <size_t N>
  bool operator==(const char (&literal)[N]) const {
    return static_cast<size_t>(end - begin) == N - 1 && std::memcmp(begin, literal, N - 1) == 0;
  }
  bool operator==(const char* literal) const {
    const size_t length = std::strlen(literal);
    return static_cast<size_t>(end - begin) == length && std::memcmp(begin, literal, length) == 0;
  }
};

// Keeps a member the model does not read, as it came.
template <class Doc>
void Keep(Json::Value* others, const Name& name, Doc& value) {
  *others->demand(name.begin, name.end) = Take(value);
}

// Hands the owned entries to a list of raw pointers, as the records take them. Nothing can
// throw once the list has its room.
template <class T>
void ReleaseInto(std::vector<std::unique_ptr<T>>* items, std::vector<T*>* list) {
  list->reserve(list->size() + items->size());
  for (std::unique_ptr<T>& item : *items) list->push_back(item.release());
  items->clear();
}

const char kNumber[] = "part_event_number";

// A hit keeps all its members but the number: the whole object is taken at once and the
// number removed from it, which is much cheaper than taking the members one by one. A
// kept document gives a copy; one being used up gives the object itself.
void SetHitMembers(V1290* hit, const Json::Value& object, bool has_number) {
  Json::Value others(object);
  if (has_number) others.removeMember(kNumber);
  hit->SetOtherMembers(std::move(others));
}

void SetHitMembers(V1290* hit, Json::Value& object, bool has_number) {
  if (has_number) object.removeMember(kNumber);
  hit->SetOtherMembers(std::move(object));
}

template <class Doc>
V1290 ReadHit(Doc& object, const PathStep& path) {
  V1290 hit;
  const Json::Value* number = object.find(kNumber, kNumber + sizeof kNumber - 1);
  if (number != nullptr) hit.SetPartEventNumber(ReadInt(*number, Member(path, kNumber)));
  SetHitMembers(&hit, object, number != nullptr);
  return hit;
}

template <class Doc>
std::unique_ptr<Trigger> ReadTrigger(Doc& object, const PathStep& path) {
  std::unique_ptr<Trigger> trigger(new Trigger());
  Json::Value others(Json::objectValue);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Name name(it);
    auto& value = *it;
    if (name == "V1290") {
      const PathStep hits_path = Member(path, "V1290");
      if (!IsArray(value)) Fail(hits_path, "expected an array");
      if (value.empty()) {
        Keep(&others, name, value);  // the model cannot tell an empty list from none
        continue;
      }
      std::vector<V1290> hits;
      hits.reserve(value.size());
      Json::ArrayIndex index = 0;
      for (auto& entry : value) {
        const PathStep entry_path = Entry(hits_path, index++);
        if (!IsObject(entry)) Fail(entry_path, "expected an object");
        hits.push_back(ReadHit(entry, entry_path));
      }
      trigger->SetV1290Array(std::move(hits));
    } else {
      Keep(&others, name, value);
    }
  }
  if (!others.empty()) trigger->SetOtherMembers(std::move(others));
  return trigger;
}

template <class Doc>
std::unique_ptr<DAQData> ReadDAQData(Doc& object, const PathStep& path) {
  std::unique_ptr<DAQData> daq_data(new DAQData());
  Json::Value others(Json::objectValue);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Name name(it);
    auto& value = *it;
    if (name == "trigger") {
      const PathStep triggers_path = Member(path, "trigger");
      if (!IsArray(value)) Fail(triggers_path, "expected an array");
      if (value.empty()) {
        Keep(&others, name, value);
        continue;
      }
      std::vector<std::unique_ptr<Trigger>> triggers;
      triggers.reserve(value.size());
      Json::ArrayIndex index = 0;
      for (auto& entry : value) {
        const PathStep entry_path = Entry(triggers_path, index++);
        if (entry.isNull()) {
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
      Keep(&others, name, value);
    }
  }
  if (!others.empty()) daq_data->SetOtherMembers(std::move(others));
  return daq_data;
}

// The records of a recon event that carry their JSON object as it came.
template <class Record, void (ReconEvent::*Set)(Record*)>
void SetRecord(ReconEvent* event, const Json::Value& content) {
  (event->*Set)(new Record(content));
}

template <class Record, void (ReconEvent::*Set)(Record*)>
void MoveRecord(ReconEvent* event, Json::Value& content) {
  std::unique_ptr<Record> record(new Record());
  record->SetContent(std::move(content));
  (event->*Set)(record.release());
}

struct RecordMember {
  const char* name;
  void (*set)(ReconEvent* event, const Json::Value& content);
  void (*move)(ReconEvent* event, Json::Value& content);

  void Read(ReconEvent* event, const Json::Value& content) const { set(event, content); }
  void Read(ReconEvent* event, Json::Value& content) const { move(event, content); }
};

#define ZANT_RECORD_MEMBER(name, Record, Set)                           \
  {                                                                     \
    name, &SetRecord<Record, &ReconEvent::Set>, &MoveRecord<Record, &ReconEvent::Set> \
  }

const RecordMember kRecordMembers[] = {
    ZANT_RECORD_MEMBER("tof_event", TOFEvent, SetTOFEvent),
    ZANT_RECORD_MEMBER("trigger_event", TriggerEvent, SetTriggerEvent),
    ZANT_RECORD_MEMBER("scifi_event", SciFiEvent, SetSciFiEvent),
    ZANT_RECORD_MEMBER("ckov_event", CkovEvent, SetCkovEvent),
    ZANT_RECORD_MEMBER("kl_event", KLEvent, SetKLEvent),
    ZANT_RECORD_MEMBER("emr_event", EMREvent, SetEMREvent),
    ZANT_RECORD_MEMBER("global_event", GlobalEvent, SetGlobalEvent),
    ZANT_RECORD_MEMBER("cut_event", Cuts, SetCutEvent),
};

#undef ZANT_RECORD_MEMBER

const RecordMember* FindRecordMember(const Name& name) {
  for (const RecordMember& member : kRecordMembers) {
    if (name == member.name) return &member;
  }
  return nullptr;
}

template <class Doc>
void ReadCutsList(Doc& array, ReconEvent* event) {
  std::vector<std::unique_ptr<ReconCutDataBase>> cuts;
  cuts.reserve(array.size());
  for (auto& entry : array) {
    cuts.emplace_back(new ReconCutDataBase());
    cuts.back()->SetContent(Take(entry));
  }
  std::unique_ptr<std::vector<ReconCutDataBase*>> list(new std::vector<ReconCutDataBase*>());
  ReleaseInto(&cuts, list.get());
  event->SetCutsList(list.release());
}

template <class Doc>
std::unique_ptr<ReconEvent> ReadReconEvent(Doc& object, const PathStep& path) {
  std::unique_ptr<ReconEvent> event(new ReconEvent());
  Json::Value others(Json::objectValue);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Name name(it);
    auto& value = *it;
    if (name == "part_event_number") {
      event->SetPartEventNumber(ReadInt(value, Member(path, "part_event_number")));
    } else if (const RecordMember* record = FindRecordMember(name)) {
      if (value.isNull()) {
        Keep(&others, name, value);
      } else if (IsObject(value)) {
        record->Read(event.get(), value);
      } else {
        Fail(Member(path, record->name), "expected an object or null");
      }
    } else if (name == "cuts_list") {
      if (value.isNull()) {
        Keep(&others, name, value);
      } else if (IsArray(value)) {
        ReadCutsList(value, event.get());
      } else {
        Fail(Member(path, "cuts_list"), "expected an array or null");
      }
    } else {
      Keep(&others, name, value);
    }
  }
  if (!others.empty()) event->SetOtherMembers(std::move(others));
  return event;
}

template <class Doc>
void ReadReconEvents(Doc& array, const PathStep& path, Spill* spill) {
  std::vector<std::unique_ptr<ReconEvent>> events;
  events.reserve(array.size());
  Json::ArrayIndex index = 0;
  for (auto& entry : array) {
    const PathStep entry_path = Entry(path, index++);
    if (!IsObject(entry)) Fail(entry_path, "expected an object");
    events.push_back(ReadReconEvent(entry, entry_path));
  }
  std::unique_ptr<std::vector<ReconEvent*>> list(new std::vector<ReconEvent*>());
  ReleaseInto(&events, list.get());
  spill->SetReconEvents(list.release());
}

template <class Doc>
std::unique_ptr<Spill> ReadSpill(Doc& document) {
  const PathStep root{nullptr, nullptr, 0};
  if (!IsObject(document)) Fail(root, "expected an object");
  std::unique_ptr<Spill> spill(new Spill());
  Json::Value others(Json::objectValue);
  for (auto it = document.begin(); it != document.end(); ++it) {
    const Name name(it);
    auto& value = *it;
    if (name == "spill_number") {
      spill->SetSpillNumber(ReadInt(value, Member(root, "spill_number")));
    } else if (name == "daq_event_type") {
      spill->SetDaqEventType(ReadString(value, Member(root, "daq_event_type")));
    } else if (name == "daq_data") {
      const PathStep daq_path = Member(root, "daq_data");
      if (value.isNull()) {
        Keep(&others, name, value);
      } else if (IsObject(value)) {
        spill->SetDAQData(ReadDAQData(value, daq_path).release());
      } else {
        Fail(daq_path, "expected an object or null");
      }
    } else if (name == "recon_events") {
      const PathStep events_path = Member(root, "recon_events");
      if (value.isNull()) {
        Keep(&others, name, value);
      } else if (IsArray(value)) {
        ReadReconEvents(value, events_path, spill.get());
      } else {
        Fail(events_path, "expected an array or null");
      }
    } else if (name == "errors") {
      if (!IsObject(value)) Fail(Member(root, "errors"), "expected an object");
      spill->SetErrors(Take(value));
    } else {
      Keep(&others, name, value);
    }
  }
  if (!others.empty()) spill->SetOtherMembers(std::move(others));
  return spill;
}

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* document) const {
  std::unique_ptr<Data> data(new Data());
  data->SetSpill(ReadSpill(*document).release());
  return data.release();
}

Data* JsonCppSpillConverter::convert_moving(Json::Value* document) const {
  if (document == nullptr) throw NullInputException(_name);
  std::unique_ptr<Data> data(new Data());
  data->SetSpill(ReadSpill(*document).release());
  return data.release();
}

}  // namespace ZANT
