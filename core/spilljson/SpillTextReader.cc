#include "core/spilljson/SpillTextReader.hh"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/FlatText.hh"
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

// What the value after the last name of an object is.
enum class Slot {
  kNone,
  kKept,  // a member the model does not read
  kSpillNumber,
  kDaqEventType,
  kDaqData,
  kReconEvents,
  kTriggers,
  kV1290,
  kPartEventNumber,
};

struct Frame {
  Kind kind;
  std::size_t scratch_start;  // where its text starts in the scratch
  std::size_t first_kept;     // its kept members: kept_[first_kept] on
  std::size_t first_object;   // kObject: its own in objects_; else the first read inside it
  std::size_t first_member;   // the first in members_ of the kept objects read inside it
  std::size_t entries = 0;    // kArray, kTriggers, kHits: the entries so far
  unsigned seen = 0;          // model objects: a bit for each field read
  Slot slot = Slot::kNone;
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
      case Slot::kDaqData:
        KeepKnown(&top, SpillFields::Name(SpillFields::kDaqData), "null");
        return true;
      case Slot::kReconEvents:
        KeepKnown(&top, SpillFields::Name(SpillFields::kReconEvents), "null");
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
    if (top.kind != Kind::kArray) {
      if (top.slot == Slot::kSpillNumber || top.slot == Slot::kPartEventNumber) {
        if (!FitsAnInt(number)) return false;
        const int value = static_cast<int>(number.int_value);
        if (top.slot == Slot::kSpillNumber) {
          spill_->SetSpillNumber(value);
        } else {
          hit_.SetPartEventNumber(value);
        }
        top.slot = Slot::kNone;
        return true;
      }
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
    if (top.kind != Kind::kArray && top.slot == Slot::kDaqEventType) {
      spill_->SetDaqEventType(std::string(value));
      top.slot = Slot::kNone;
      return true;
    }
    if (!StartScalar()) return false;
    WriteString(value);
    return EndScalar();
  }

  bool StartObject() override {
    if (frames_.empty()) {
      Push(Kind::kSpill);
      return true;
    }
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kTriggers:
        ++top.entries;
        trigger_.reset(new Trigger());
        Push(Kind::kTrigger);
        return true;
      case Kind::kHits:
        ++top.entries;
        hit_ = V1290();
        Push(Kind::kHit);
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
    if (top.slot == Slot::kDaqData) {
      top.slot = Slot::kNone;
      spill_->SetDAQData(new DAQData());
      Push(Kind::kDAQData);
      return true;
    }
    return false;
  }

  bool Key(std::string_view name) override {
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kSpill:
        if (name == SpillFields::Name(SpillFields::kSpillNumber)) {
          return See(&top, SpillFields::kSpillNumber, Slot::kSpillNumber);
        } else if (name == SpillFields::Name(SpillFields::kDaqEventType)) {
          return See(&top, SpillFields::kDaqEventType, Slot::kDaqEventType);
        } else if (name == SpillFields::Name(SpillFields::kDaqData)) {
          return See(&top, SpillFields::kDaqData, Slot::kDaqData);
        } else if (name == SpillFields::Name(SpillFields::kReconEvents)) {
          return See(&top, SpillFields::kReconEvents, Slot::kReconEvents);
        } else if (name == SpillFields::Name(SpillFields::kErrors)) {
          return false;  // the error entries are the text road's to read
        }
        break;
      case Kind::kDAQData:
        if (name == DAQDataFields::Name(DAQDataFields::kTrigger)) {
          return See(&top, DAQDataFields::kTrigger, Slot::kTriggers);
        }
        break;
      case Kind::kTrigger:
        if (name == TriggerFields::Name(TriggerFields::kV1290)) {
          return See(&top, TriggerFields::kV1290, Slot::kV1290);
        }
        break;
      case Kind::kHit:
        if (name == HitFields::Name(HitFields::kPartEventNumber)) {
          return See(&top, HitFields::kPartEventNumber, Slot::kPartEventNumber);
        }
        break;
      default:
        break;
    }
    StartKept(&top, name);
    return true;
  }

  bool EndObject() override {
    Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::kObject:
        return EndKeptObject();
      case Kind::kHit: {
        FlatMembersBuilder kept(HitFields::kNames, std::size(HitFields::kNames));
        if (!Flatten(top, &kept)) return false;
        hit_.SetFlatOtherMembers(kept.Finish(store_));
        hits_.push_back(std::move(hit_));
        break;
      }
      case Kind::kTrigger: {
        FlatMembersBuilder kept(TriggerFields::kNames, std::size(TriggerFields::kNames));
        if (!Flatten(top, &kept)) return false;
        trigger_->SetFlatOtherMembers(kept.Finish(store_));
        triggers_.push_back(std::move(trigger_));
        break;
      }
      case Kind::kDAQData: {
        FlatMembersBuilder kept(DAQDataFields::kNames, std::size(DAQDataFields::kNames));
        if (!Flatten(top, &kept)) return false;
        spill_->GetDAQData()->SetFlatOtherMembers(kept.Finish(store_));
        break;
      }
      case Kind::kSpill: {
        FlatMembersBuilder kept(SpillFields::kNames, std::size(SpillFields::kNames));
        if (!Flatten(top, &kept)) return false;
        spill_->SetFlatOtherMembers(kept.Finish(store_));
        done_ = true;
        break;
      }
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
    } else if (top.slot == Slot::kTriggers) {
      Push(Kind::kTriggers);
      return true;
    } else if (top.slot == Slot::kV1290) {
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
          KeepKnown(&parent, TriggerFields::Name(TriggerFields::kV1290), "[]");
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
          KeepKnown(&parent, DAQDataFields::Name(DAQDataFields::kTrigger), "[]");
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
  void Push(Kind kind) {
    Frame frame;
    frame.kind = kind;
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

  // A field of the model's: the first of its name in the object, or the text is given up.
  static bool See(Frame* frame, unsigned field, Slot slot) {
    const unsigned bit = 1u << field;
    if (frame->seen & bit) return false;  // a duplicate name
    frame->seen |= bit;
    frame->slot = slot;
    return true;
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

  // A model object's kept members, in order, into its builder.
  bool Flatten(const Frame& frame, FlatMembersBuilder* builder) {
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
