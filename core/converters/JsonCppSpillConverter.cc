#include "core/converters/JsonCppSpillConverter.hh"

#include <climits>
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

// Hands the owned entries to a list of raw pointers, as the records take them. Nothing can
// throw once the list has its room.
template <class T>
void ReleaseInto(std::vector<std::unique_ptr<T>>* items, std::vector<T*>* list) {
  list->reserve(list->size() + items->size());
  for (std::unique_ptr<T>& item : *items) list->push_back(item.release());
  items->clear();
}

V1290 ReadHit(const Json::Value& object, const PathStep& path) {
  V1290 hit;
  Json::Value others(Json::objectValue);
  for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
    const std::string name = it.name();
    if (name == "part_event_number") {
      hit.SetPartEventNumber(ReadInt(*it, Member(path, "part_event_number")));
    } else {
      others[name] = *it;
    }
  }
  hit.SetOtherMembers(others);
  return hit;
}

std::unique_ptr<Trigger> ReadTrigger(const Json::Value& object, const PathStep& path) {
  std::unique_ptr<Trigger> trigger(new Trigger());
  Json::Value others(Json::objectValue);
  for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
    const std::string name = it.name();
    const Json::Value& value = *it;
    if (name == "V1290") {
      const PathStep hits_path = Member(path, "V1290");
      if (!IsArray(value)) Fail(hits_path, "expected an array");
      if (value.empty()) {
        others[name] = value;  // the model cannot tell an empty list from none
        continue;
      }
      std::vector<V1290> hits;
      hits.reserve(value.size());
      Json::ArrayIndex index = 0;
      for (const Json::Value& entry : value) {
        const PathStep entry_path = Entry(hits_path, index++);
        if (!IsObject(entry)) Fail(entry_path, "expected an object");
        hits.push_back(ReadHit(entry, entry_path));
      }
      trigger->SetV1290Array(std::move(hits));
    } else {
      others[name] = value;
    }
  }
  trigger->SetOtherMembers(others);
  return trigger;
}

std::unique_ptr<DAQData> ReadDAQData(const Json::Value& object, const PathStep& path) {
  std::unique_ptr<DAQData> daq_data(new DAQData());
  Json::Value others(Json::objectValue);
  for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
    const std::string name = it.name();
    const Json::Value& value = *it;
    if (name == "trigger") {
      const PathStep triggers_path = Member(path, "trigger");
      if (!IsArray(value)) Fail(triggers_path, "expected an array");
      if (value.empty()) {
        others[name] = value;
        continue;
      }
      std::vector<std::unique_ptr<Trigger>> triggers;
      triggers.reserve(value.size());
      Json::ArrayIndex index = 0;
      for (const Json::Value& entry : value) {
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
      others[name] = value;
    }
  }
  daq_data->SetOtherMembers(others);
  return daq_data;
}

// The records of a recon event that carry their JSON object as it came.
template <class Record, void (ReconEvent::*Set)(Record*)>
void SetRecord(ReconEvent* event, const Json::Value& content) {
  (event->*Set)(new Record(content));
}

struct RecordMember {
  const char* name;
  void (*set)(ReconEvent* event, const Json::Value& content);
};

const RecordMember kRecordMembers[] = {
    {"tof_event", &SetRecord<TOFEvent, &ReconEvent::SetTOFEvent>},
    {"trigger_event", &SetRecord<TriggerEvent, &ReconEvent::SetTriggerEvent>},
    {"scifi_event", &SetRecord<SciFiEvent, &ReconEvent::SetSciFiEvent>},
    {"ckov_event", &SetRecord<CkovEvent, &ReconEvent::SetCkovEvent>},
    {"kl_event", &SetRecord<KLEvent, &ReconEvent::SetKLEvent>},
    {"emr_event", &SetRecord<EMREvent, &ReconEvent::SetEMREvent>},
    {"global_event", &SetRecord<GlobalEvent, &ReconEvent::SetGlobalEvent>},
    {"cut_event", &SetRecord<Cuts, &ReconEvent::SetCutEvent>},
};

const RecordMember* FindRecordMember(const std::string& name) {
  for (const RecordMember& member : kRecordMembers) {
    if (name == member.name) return &member;
  }
  return nullptr;
}

void ReadCutsList(const Json::Value& array, ReconEvent* event) {
  std::vector<std::unique_ptr<ReconCutDataBase>> cuts;
  cuts.reserve(array.size());
  for (const Json::Value& entry : array) cuts.emplace_back(new ReconCutDataBase(entry));
  std::unique_ptr<std::vector<ReconCutDataBase*>> list(new std::vector<ReconCutDataBase*>());
  ReleaseInto(&cuts, list.get());
  event->SetCutsList(list.release());
}

std::unique_ptr<ReconEvent> ReadReconEvent(const Json::Value& object, const PathStep& path) {
  std::unique_ptr<ReconEvent> event(new ReconEvent());
  Json::Value others(Json::objectValue);
  for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
    const std::string name = it.name();
    const Json::Value& value = *it;
    if (name == "part_event_number") {
      event->SetPartEventNumber(ReadInt(value, Member(path, "part_event_number")));
    } else if (const RecordMember* record = FindRecordMember(name)) {
      if (value.isNull()) {
        others[name] = value;
      } else if (IsObject(value)) {
        record->set(event.get(), value);
      } else {
        Fail(Member(path, record->name), "expected an object or null");
      }
    } else if (name == "cuts_list") {
      if (value.isNull()) {
        others[name] = value;
      } else if (IsArray(value)) {
        ReadCutsList(value, event.get());
      } else {
        Fail(Member(path, "cuts_list"), "expected an array or null");
      }
    } else {
      others[name] = value;
    }
  }
  event->SetOtherMembers(others);
  return event;
}

void ReadReconEvents(const Json::Value& array, const PathStep& path, Spill* spill) {
  std::vector<std::unique_ptr<ReconEvent>> events;
  events.reserve(array.size());
  Json::ArrayIndex index = 0;
  for (const Json::Value& entry : array) {
    const PathStep entry_path = Entry(path, index++);
    if (!IsObject(entry)) Fail(entry_path, "expected an object");
    events.push_back(ReadReconEvent(entry, entry_path));
  }
  std::unique_ptr<std::vector<ReconEvent*>> list(new std::vector<ReconEvent*>());
  ReleaseInto(&events, list.get());
  spill->SetReconEvents(list.release());
}

std::unique_ptr<Spill> ReadSpill(const Json::Value& document) {
  const PathStep root{nullptr, nullptr, 0};
  if (!IsObject(document)) Fail(root, "expected an object");
  std::unique_ptr<Spill> spill(new Spill());
  Json::Value others(Json::objectValue);
  for (Json::Value::const_iterator it = document.begin(); it != document.end(); ++it) {
    const std::string name = it.name();
    const Json::Value& value = *it;
    if (name == "spill_number") {
      spill->SetSpillNumber(ReadInt(value, Member(root, "spill_number")));
    } else if (name == "daq_event_type") {
      spill->SetDaqEventType(ReadString(value, Member(root, "daq_event_type")));
    } else if (name == "daq_data") {
      const PathStep daq_path = Member(root, "daq_data");
      if (value.isNull()) {
        others[name] = value;
      } else if (IsObject(value)) {
        spill->SetDAQData(ReadDAQData(value, daq_path).release());
      } else {
        Fail(daq_path, "expected an object or null");
      }
    } else if (name == "recon_events") {
      const PathStep events_path = Member(root, "recon_events");
      if (value.isNull()) {
        others[name] = value;
      } else if (IsArray(value)) {
        ReadReconEvents(value, events_path, spill.get());
      } else {
        Fail(events_path, "expected an array or null");
      }
    } else if (name == "errors") {
      if (!IsObject(value)) Fail(Member(root, "errors"), "expected an object");
      spill->SetErrors(value);
    } else {
      others[name] = value;
    }
  }
  spill->SetOtherMembers(others);
  return spill;
}

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* document) const {
  std::unique_ptr<Data> data(new Data());
  data->SetSpill(ReadSpill(*document).release());
  return data.release();
}

}  // namespace ZANT
