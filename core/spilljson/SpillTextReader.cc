#include "core/spilljson/SpillTextReader.hh"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/records/FlatText.hh"
#include "core/records/KeptMembers.hh"
#include "core/records/RecordFields.hh"
#include "core/services/JsonTextWriter.hh"
#include "core/services/StrictJsonReader.hh"

namespace ZANT {

namespace {

using JsonWrapper::JsonNumber;

// A member kept without being read, while its object is read: its decoded name, which the
// reader leaves in its copy of the text until the reading ends, its text ("name":value) in
// the scratch text, and the first of the kept objects that may lie in that text.
struct KeptMember {
  std::string_view name;
  std::size_t text = 0;
  std::size_t text_end = 0;
  std::size_t first_object = 0;
};

// An object of a kept value, read whole: its text ('{' to '}') in the scratch, its members
// in the order of their names (members_[first_member] up to member_end), and the first
// kept object after it and those inside it. Its members stay in the scratch as they came
// and are put in order only as the model object's member that holds it is written out, so
// each level's text is copied once, not once for every level above it.
struct KeptObject {
  std::size_t text = 0;
  std::size_t text_end = 0;
  std::size_t first_member = 0;
  std::size_t member_end = 0;
  std::size_t next = 0;
};

// What is being read. The model's records, their lists, and the objects and arrays of a
// kept value.
enum class Kind { kSpill, kDAQData, kTriggers, kTrigger, kHits, kHit, kObject, kArray };

// What the value after the last name of an object is: a member the model does not read, or
// one of the model's of a kind that the reader reads (RecordFields.hh).
enum class Slot {
  kNone,
  kKept,
  kInt,
  kString,
  kRecord,      // DAQ data
  kRecordList,  // triggers
  kValueList,   // hits
  kOwnedList,   // recon events: the reader keeps a null, and leaves a list to the text road
};

// The slot of each kind of member; kNone for one the reader leaves to the text road. The
// records inside a spill that the reader builds are its DAQ data, their triggers and their
// hits: a member holding any other is left to the text road too.
template <auto Get, auto Set, auto Has>
constexpr Slot SlotOf(const IntMember<Get, Set, Has>&) {
  return Slot::kInt;
}
template <auto Get, auto Set>
constexpr Slot SlotOf(const StringMember<Get, Set>&) {
  return Slot::kString;
}
template <auto Get, auto Set>
constexpr Slot SlotOf(const RecordMember<Get, Set>&) {
  return std::is_same_v<Held<Get>, DAQData> && std::is_same_v<RecordOf<Get>, Spill> ? Slot::kRecord
                                                                                    : Slot::kNone;
}
template <auto Get, auto Set>
constexpr Slot SlotOf(const RecordListMember<Get, Set>&) {
  return std::is_same_v<HeldEntry<Get>, Trigger> && std::is_same_v<RecordOf<Get>, DAQData>
             ? Slot::kRecordList
             : Slot::kNone;
}
template <auto Get, auto Set>
constexpr Slot SlotOf(const ValueListMember<Get, Set>&) {
  return std::is_same_v<HeldEntry<Get>, V1290> && std::is_same_v<RecordOf<Get>, Trigger>
             ? Slot::kValueList
             : Slot::kNone;
}
template <auto Get, auto Set>
constexpr Slot SlotOf(const OwnedListMember<Get, Set>&) {
  return Slot::kOwnedList;
}
template <class Member>
constexpr Slot SlotOf(const Member&) {
  return Slot::kNone;  // the errors: the text road's to read
}

// How the reader reads a field of a record: its name, its slot, and for an int or a string
// the record's setter, called on the record that a frame reads.
struct FieldReading {
  std::string_view name;
  Slot slot;
  void (*set_int)(void* record, int value);
  void (*set_string)(void* record, std::string_view value);
};

template <class Member>
constexpr FieldReading ReadingOf(const Member& member) {
  return {member.name, SlotOf(member), nullptr, nullptr};
}
template <auto Get, auto Set, auto Has>
constexpr FieldReading ReadingOf(const IntMember<Get, Set, Has>& member) {
  return {member.name, SlotOf(member),
          [](void* record, int value) { (static_cast<RecordOf<Get>*>(record)->*Set)(value); },
          nullptr};
}
template <auto Get, auto Set>
constexpr FieldReading ReadingOf(const StringMember<Get, Set>& member) {
  return {member.name, SlotOf(member), nullptr, [](void* record, std::string_view value) {
            (static_cast<RecordOf<Get>*>(record)->*Set)(std::string(value));
          }};
}

// The readings of Record's fields, in its table's order.
template <class Record, std::size_t... I>
constexpr std::array<FieldReading, sizeof...(I)> ReadingsOf(std::index_sequence<I...>) {
  return {ReadingOf(std::get<I>(RecordTable<Record>::kMembers))...};
}
template <class Record>
constexpr std::array<FieldReading, FieldCount<Record>()> kReadings =
    ReadingsOf<Record>(std::make_index_sequence<FieldCount<Record>()>());

struct Frame {
  Kind kind;
  std::size_t scratch_start;  // where its text starts in the scratch
  std::size_t first_kept;     // its kept members: kept_[first_kept] on
  std::size_t first_object;   // kObject: its own in objects_; else the first read inside it
  std::size_t first_member;   // the first in members_ of the kept objects read inside it
  std::size_t entries = 0;    // kArray, kTriggers, kHits: the entries so far
  unsigned seen = 0;          // model objects: a bit for each field read
  Slot slot = Slot::kNone;
  void* record = nullptr;                 // model objects: the record read
  const FieldReading* reading = nullptr;  // of the model's member being read
  KeptMember open;  // the kept member whose value is being written
};

// Whether a string is written as its bytes between quotes: printable ASCII but for the quote
// and the backslash, as every JSON writer of the framework writes it (JsonTextWriter); the
// common case of names and values, written here without the writer's escaping scan.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int byte = 0x20; byte <= 0x7e; ++byte) plain[byte] = byte != '"' && byte != '\\';
  }
};
constexpr PlainBytes kPlainBytes;

bool IsPlain(std::string_view text) {
  bool plain = true;
  for (const char c : text) plain &= kPlainBytes.plain[static_cast<unsigned char>(c)];
  return plain;
}

bool FitsAnInt(const JsonNumber& number) {
  return number.kind == JsonNumber::kInt && number.int_value >= INT_MIN &&
         number.int_value <= INT_MAX;
}

// The reader's sink: builds the records as the events come. Every false gives the text up.
class SpillBuilder : public JsonWrapper::StrictJsonSink {
 public:
  explicit SpillBuilder(std::size_t text_size)
      : store_(std::make_shared<FlatTextStore>(text_size)), spill_(new Spill()) {
    frames_.reserve(16);
  }

  // The spill, once the text has been read whole.
  std::unique_ptr<Spill> TakeSpill() { return done_ ? std::move(spill_) : nullptr; }
  std::size_t Copied() const { return copied_; }

  bool Null() override {
    if (frames_.empty()) return false;
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kTriggers:
        ++top.entries;
        triggers_.emplace_back();
        return true;
      case Kind::kHits:
        return false;
      case Kind::kArray:
        Entry(&top);
        out_.WriteNull();
        return true;
      default:
        break;
    }
    switch (top.slot) {
      case Slot::kKept:
        out_.WriteNull();
        return EndKept(&top);
      case Slot::kRecord:
      case Slot::kOwnedList:
        KeepKnown(&top, top.reading->name, "null");
        return true;
      default:
        return false;
    }
  }

  bool Bool(bool value) override {
    if (!StartScalar()) return false;
    out_.WriteBool(value);
    return EndScalar();
  }

  bool Number(const JsonNumber& number, std::string_view text) override {
    if (frames_.empty()) return false;
    Frame& top = frames_.back();
    if (top.kind != Kind::kArray && top.slot == Slot::kInt) {
      if (!FitsAnInt(number)) return false;
      top.slot = Slot::kNone;
      top.reading->set_int(top.record, static_cast<int>(number.int_value));
      return true;
    }
    if (!StartScalar()) return false;
    if (number.kind == JsonNumber::kDouble) {
      out_.WriteDouble(number.double_value);
    } else if (text == "-0") {
      out_.WriteInt(0);
    } else {
      out_.PutText(text);  // an integer's text is written as it came (no leading zeros)
    }
    return EndScalar();
  }

  bool String(std::string_view value) override {
    if (frames_.empty()) return false;
    Frame& top = frames_.back();
    if (top.kind != Kind::kArray && top.slot == Slot::kString) {
      top.slot = Slot::kNone;
      top.reading->set_string(top.record, value);
      return true;
    }
    if (!StartScalar()) return false;
    WriteString(value);
    return EndScalar();
  }

  bool StartObject() override {
    if (frames_.empty()) {
      Push(Kind::kSpill, spill_.get());
      return true;
    }
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kTriggers:
        ++top.entries;
        trigger_.reset(new Trigger());
        Push(Kind::kTrigger, trigger_.get());
        return true;
      case Kind::kHits:
        ++top.entries;
        hit_ = V1290();
        Push(Kind::kHit, &hit_);
        return true;
      case Kind::kArray:
        Entry(&top);
        PushKeptObject();
        return true;
      default:
        break;
    }
    if (top.slot == Slot::kKept) {
      PushKeptObject();
      return true;
    }
    if (top.slot == Slot::kRecord) {
      top.slot = Slot::kNone;
      spill_->SetDAQData(new DAQData());
      Push(Kind::kDAQData, spill_->GetDAQData());
      return true;
    }
    return false;
  }

  bool Key(std::string_view name) override {
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kSpill:
        return ModelKey<Spill>(&top, name);
      case Kind::kDAQData:
        return ModelKey<DAQData>(&top, name);
      case Kind::kTrigger:
        return ModelKey<Trigger>(&top, name);
      case Kind::kHit:
        return ModelKey<V1290>(&top, name);
      default:
        StartKept(&top, name);
        return true;
    }
  }

  bool EndObject() override {
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kObject:
        return EndKeptObject();
      case Kind::kHit:
        if (!Flatten(top, &hit_)) return false;
        hits_.push_back(std::move(hit_));
        break;
      case Kind::kTrigger:
        if (!Flatten(top, trigger_.get())) return false;
        triggers_.push_back(std::move(trigger_));
        break;
      case Kind::kDAQData:
        if (!Flatten(top, spill_->GetDAQData())) return false;
        break;
      case Kind::kSpill:
        if (!Flatten(top, spill_.get())) return false;
        done_ = true;
        break;
      default:
        return false;
    }
    Pop();
    return true;
  }

  bool StartArray() override {
    if (frames_.empty()) return false;
    Frame& top = frames_.back();
    if (top.kind == Kind::kArray) {
      Entry(&top);
    } else if (top.slot == Slot::kRecordList) {
      Push(Kind::kTriggers);
      return true;
    } else if (top.slot == Slot::kValueList) {
      Push(Kind::kHits);
      return true;
    } else if (top.slot != Slot::kKept) {
      return false;  // a list of the model's where none may stand, or one inside a list
    }
    Push(Kind::kArray);
    out_.Put('[');
    return true;
  }

  bool EndArray() override {
    const Frame top = frames_.back();
    Pop();
    Frame& parent = frames_.back();
    switch (top.kind) {
      case Kind::kArray:
        out_.Put(']');
        return EndValue(&parent);
      case Kind::kHits:
        parent.slot = Slot::kNone;
        if (top.entries == 0) {
          KeepKnown(&parent, parent.reading->name, "[]");
        } else {
          // A list of its own, of the exact size; hits_ keeps its room for the next trigger.
          trigger_->SetV1290Array(std::vector<V1290>(std::make_move_iterator(hits_.begin()),
                                                     std::make_move_iterator(hits_.end())));
          hits_.clear();
        }
        return true;
      case Kind::kTriggers:
        parent.slot = Slot::kNone;
        if (top.entries == 0) {
          KeepKnown(&parent, parent.reading->name, "[]");
        } else {
          std::vector<Trigger*> list;
          list.reserve(triggers_.size());
          for (std::unique_ptr<Trigger>& trigger : triggers_) list.push_back(trigger.release());
          triggers_.clear();
          spill_->GetDAQData()->SetTriggerArray(std::move(list));
        }
        return true;
      default:
        return false;
    }
  }

 private:
  void Push(Kind kind, void* record = nullptr) {
    Frame frame;
    frame.kind = kind;
    frame.record = record;
    frame.scratch_start = scratch_.size();
    frame.first_kept = kept_.size();
    frame.first_object = objects_.size();
    frame.first_member = members_.size();
    frames_.push_back(frame);
  }

  void PushKeptObject() {
    Push(Kind::kObject);
    objects_.emplace_back();
    objects_.back().text = scratch_.size();
    scratch_.push_back('{');
  }

  // A model object's or a kept array's end. A model object's kept text has been written
  // out, and goes with the kept objects read inside it.
  void Pop() {
    const Frame& top = frames_.back();
    kept_.resize(top.first_kept);
    if (top.kind != Kind::kObject && top.kind != Kind::kArray) {
      scratch_.resize(top.scratch_start);
      objects_.resize(top.first_object);
      members_.resize(top.first_member);
    }
    frames_.pop_back();
  }

  // The name of a member of Record's object: one of its table's, the first of its name in
  // the object and of a kind the reader reads, or the text is given up; or one to keep.
  template <class Record>
  bool ModelKey(Frame* frame, std::string_view name) {
    static_assert(FieldCount<Record>() <= sizeof(frame->seen) * CHAR_BIT,
                  "a bit of Frame::seen for each field");
    const std::size_t field = FindField<Record>(name);
    if (field == FieldCount<Record>()) {
      StartKept(frame, name);
      return true;
    }
    const unsigned bit = 1u << field;
    if (frame->seen & bit) return false;  // a duplicate name
    frame->seen |= bit;
    frame->reading = &kReadings<Record>[field];
    frame->slot = frame->reading->slot;
    return frame->slot != Slot::kNone;
  }

  // Starts the kept member name of an object: its name, then its text from the name on.
  void StartKept(Frame* frame, std::string_view name) {
    frame->open.name = name;
    frame->open.text = scratch_.size();
    frame->open.first_object = objects_.size();
    WriteString(name);
    scratch_.push_back(':');
    frame->slot = Slot::kKept;
  }

  bool EndKept(Frame* frame) {
    frame->open.text_end = scratch_.size();
    kept_.push_back(frame->open);
    frame->slot = Slot::kNone;
    return true;
  }

  void WriteString(std::string_view value) {
    if (IsPlain(value)) {
      scratch_.push_back('"');
      scratch_.append(value.data(), value.size());
      scratch_.push_back('"');
    } else {
      out_.WriteString(value);
    }
  }

  // A known member the model keeps as it came: null, or an empty list.
  void KeepKnown(Frame* frame, std::string_view name, std::string_view value) {
    StartKept(frame, name);
    out_.PutText(value);
    EndKept(frame);
  }

  // An entry of a kept array.
  void Entry(Frame* array) {
    if (array->entries++ > 0) out_.Put(',');
  }

  // A scalar: a kept member's value or a kept array's entry; anything else gives up.
  bool StartScalar() {
    if (frames_.empty()) return false;
    Frame& top = frames_.back();
    if (top.kind == Kind::kArray) {
      Entry(&top);
      return true;
    }
    return top.kind != Kind::kTriggers && top.kind != Kind::kHits && top.slot == Slot::kKept;
  }

  bool EndScalar() { return EndValue(&frames_.back()); }

  // A kept value written whole, in the frame that holds it.
  bool EndValue(Frame* holder) {
    if (holder->kind == Kind::kArray) return true;
    return EndKept(holder);
  }

  // The kept members of frame, in the order of their names; false for a duplicate.
  bool SortKept(const Frame& frame) {
    const auto begin = kept_.begin() + static_cast<std::ptrdiff_t>(frame.first_kept);
    const auto before = [](const KeptMember& a, const KeptMember& b) { return a.name < b.name; };
    if (!std::is_sorted(begin, kept_.end(), before)) std::sort(begin, kept_.end(), before);
    return std::adjacent_find(begin, kept_.end(), [](const KeptMember& a, const KeptMember& b) {
             return a.name == b.name;
           }) == kept_.end();
  }

  // A kept object, ended: its members in order, laid out when its text is written out.
  bool EndKeptObject() {
    const Frame top = frames_.back();
    if (!SortKept(top)) return false;
    scratch_.push_back('}');
    KeptObject& object = objects_[top.first_object];
    object.text_end = scratch_.size();
    object.first_member = members_.size();
    members_.insert(members_.end(), kept_.begin() + static_cast<std::ptrdiff_t>(top.first_kept),
                    kept_.end());
    object.member_end = members_.size();
    object.next = objects_.size();
    kept_.resize(top.first_kept);
    frames_.pop_back();
    return EndValue(&frames_.back());
  }

  // A model object's kept members, in order, given to its record.
  template <class Record>
  bool Flatten(const Frame& frame, Record* record) {
    KeptMembersBuilder<Record> builder;
    if (!FlattenInto(frame, builder.Members())) return false;
    record->SetFlatOtherMembers(builder.Finish(store_));
    return true;
  }

  bool FlattenInto(const Frame& frame, FlatMembersBuilder* builder) {
    if (!SortKept(frame)) return false;
    for (std::size_t i = frame.first_kept; i < kept_.size(); ++i) {
      builder->StartMember(kept_[i].name);
      WriteOut(kept_[i], builder->Text());
      builder->Text()->push_back(',');
    }
    return true;
  }

  // The text of a kept member, each kept object in it with its members in order (as deep
  // as the reader lets values nest).
  void WriteOut(const KeptMember& member, std::string* out) {
    std::size_t from = member.text;
    for (std::size_t i = member.first_object;
         i < objects_.size() && objects_[i].text < member.text_end; i = objects_[i].next) {
      const KeptObject& object = objects_[i];
      CopyOut(from, object.text, out);
      out->push_back('{');
      for (std::size_t m = object.first_member; m < object.member_end; ++m) {
        if (m > object.first_member) out->push_back(',');
        WriteOut(members_[m], out);
      }
      out->push_back('}');
      from = object.text_end;
    }
    CopyOut(from, member.text_end, out);
  }

  void CopyOut(std::size_t begin, std::size_t end, std::string* out) {
    out->append(scratch_, begin, end - begin);
    copied_ += end - begin;
  }

  std::shared_ptr<FlatTextStore> store_;
  std::unique_ptr<Spill> spill_;
  std::vector<std::unique_ptr<Trigger>> triggers_;  // of the trigger list being read
  std::unique_ptr<Trigger> trigger_;                // being read
  std::vector<V1290> hits_;                         // of the trigger being read
  V1290 hit_;                                       // being read
  std::vector<Frame> frames_;
  std::vector<KeptMember> kept_;
  // The kept objects read whole, in the order they start, and their members.
  std::vector<KeptObject> objects_;
  std::vector<KeptMember> members_;
  std::string scratch_;  // kept members' names and text, as their objects are read
  JsonTextWriter out_{&scratch_};
  bool done_ = false;
  std::size_t copied_ = 0;
};

}  // namespace

std::unique_ptr<Data> SpillTextReader::Read(const char* text, std::size_t size) {
  std::size_t copied;
  return Read(text, size, &copied);
}

std::unique_ptr<Data> SpillTextReader::Read(const char* text, std::size_t size,
                                            std::size_t* copied) {
  SpillBuilder builder(size);
  const bool read = JsonWrapper::StrictJsonReader::Read(text, size, &builder);
  *copied = builder.Copied();
  if (!read) return nullptr;
  std::unique_ptr<Spill> spill = builder.TakeSpill();
  if (!spill) return nullptr;
  std::unique_ptr<Data> data(new Data());
  data->SetSpill(spill.release());
  return data;
}

}  // namespace ZANT
