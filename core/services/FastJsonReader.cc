#include "core/services/FastJsonReader.hh"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <locale.h>
#include <string>
#include <vector>

#include "core/services/StrictJsonReader.hh"

namespace JsonWrapper {

namespace {

// The document value of a decoded number. *value is a null value without comments, so
// its payload alone is set.
void SetNumber(const JsonNumber& number, Json::Value* value) {
  Json::Value decoded;
  switch (number.kind) {
    case JsonNumber::kInt:
      decoded = Json::Value(Json::LargestInt(number.int_value));
      break;
    case JsonNumber::kUInt:
      decoded = Json::Value(Json::LargestUInt(number.uint_value));
      break;
    case JsonNumber::kDouble:
      decoded = Json::Value(number.double_value);
      break;
  }
  value->swapPayload(decoded);
}

// Member names are few and repeat (every hit of a spill has the same ten or so), and
// jsoncpp makes two copies of a name for every member it inserts and one more in every
// later copy of the document. So each distinct name is kept here once, for the life of the
// process, and the members point to it (jsoncpp's static-string keys, which it neither
// copies nor frees). Names are only ever added, never removed, and the table is bounded;
// a name that does not fit is inserted the ordinary way. Lookups take no lock: an entry is
// complete before the compare-and-swap that publishes it.
class NamePool {
 public:
  // The pooled copy of the name, NUL-terminated, or null where it is not pooled (too
  // long, holding a NUL, or no room left near its slot).
  static const char* Find(const char* name, size_t length) {
    if (length > kMaxLength || std::memchr(name, '\0', length) != nullptr) return nullptr;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < length; ++i) {
      hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    }
    for (size_t probe = 0; probe < kMaxProbes; ++probe) {
      std::atomic<Entry*>& slot = _slots[(hash + probe) & (kSlots - 1)];
      Entry* entry = slot.load(std::memory_order_acquire);
      if (entry == nullptr) {
        Entry* fresh = NewEntry(name, length);
        if (slot.compare_exchange_strong(entry, fresh, std::memory_order_acq_rel)) {
          return fresh->text;
        }
        std::free(fresh);  // another thread filled the slot first; entry is what it put
      }
      if (entry->length == length && std::memcmp(entry->text, name, length) == 0) {
        return entry->text;
      }
    }
    return nullptr;
  }

 private:
  struct Entry {
    size_t length;
    char text[1];  // length characters and a NUL
  };

  static constexpr size_t kMaxLength = 64;
  static constexpr size_t kSlots = 4096;  // a power of two
  static constexpr size_t kMaxProbes = 8;

  static Entry* NewEntry(const char* name, size_t length) {
    Entry* entry = static_cast<Entry*>(std::malloc(sizeof(Entry) + length));
    if (entry == nullptr) throw std::bad_alloc();
    entry->length = length;
    std::memcpy(entry->text, name, length);
    entry->text[length] = '\0';
    return entry;
  }

  // Zero-initialised before any code runs, and never destroyed: documents that point into
  // it may live until the process ends.
  static std::atomic<Entry*> _slots[kSlots];
};

std::atomic<NamePool::Entry*> NamePool::_slots[NamePool::kSlots];

// Builds the document from the reader's events. Every container being filled is on the
// stack (pointers into the document stay valid: jsoncpp keeps members and entries in
// map nodes).
class DocumentBuilder : public StrictJsonSink {
 public:
  explicit DocumentBuilder(Json::Value* root) : _root(root) { _stack.reserve(16); }

  bool Null() override {
    Json::Value null;
    return Put(&null);
  }
  bool Bool(bool value) override {
    Json::Value boolean(value);
    return Put(&boolean);
  }
  bool Number(const JsonNumber& decoded, std::string_view /*text*/) override {
    Json::Value number;
    SetNumber(decoded, &number);
    return Put(&number);
  }
  bool String(std::string_view text) override {
    Json::Value string(text.data(), text.data() + text.size());
    return Put(&string);
  }
  bool StartObject() override { return Open(Json::objectValue); }
  bool Key(std::string_view name) override {
    Json::Value* object = _stack.back().value;
    const Json::ArrayIndex before = object->size();
    const char* pooled = NamePool::Find(name.data(), name.size());
    _member = pooled != nullptr ? &(*object)[Json::StaticString(pooled)]
                                : object->demand(name.data(), name.data() + name.size());
    if (object->size() != before) return true;
    _duplicate.assign(name.data(), name.size());
    return false;
  }
  bool EndObject() override { return Close(); }
  bool StartArray() override { return Open(Json::arrayValue); }
  bool EndArray() override { return Close(); }

  // The name that stopped the reading, twice in one object ("" where none did).
  const std::string& duplicate() const { return _duplicate; }

 private:
  struct Container {
    Json::Value* value;
    bool is_array;
  };

  // Hands *value over to where the next value goes: the root, a new entry at the end of
  // the array being filled, or the member whose key came last. The root and a member are
  // null values just made and no value here carries comments, so the payload alone moves.
  Json::Value* Place(Json::Value* value) {
    if (_stack.empty()) {
      _root->swapPayload(*value);
      return _root;
    }
    const Container& container = _stack.back();
    if (container.is_array) return &container.value->append(std::move(*value));
    _member->swapPayload(*value);
    return _member;
  }

  bool Put(Json::Value* value) {
    Place(value);
    return true;
  }

  bool Open(Json::ValueType type) {
    Json::Value fresh(type);
    _stack.push_back(Container{Place(&fresh), type == Json::arrayValue});
    return true;
  }

  bool Close() {
    _stack.pop_back();
    return true;
  }

  Json::Value* const _root;
  Json::Value* _member = nullptr;
  std::vector<Container> _stack;
  std::string _duplicate;
};

// A name as a message shows it: its control characters escaped, so that the message stays
// one line.
std::string Shown(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (byte < 0x20) {
      shown += std::string("\\u00") + kDigits[byte >> 4] + kDigits[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

bool FastJsonReader::Parse(const std::string& text, Json::Value* document, Numbers numbers,
                           JsonFault* fault) {
  *document = Json::Value();
  DocumentBuilder builder(document);
  if (!StrictJsonReader::Read(text, &builder, numbers, fault)) {
    *document = Json::Value();
    // The builder stops the reading at a duplicate name only.
    if (fault != nullptr && fault->problem.empty()) {
      fault->problem = "Duplicate key: '" + Shown(builder.duplicate()) + "'";
    }
    return false;
  }
  return true;
}

}  // namespace JsonWrapper
