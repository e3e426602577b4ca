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

#include <rapidjson/reader.h>

#include "core/services/JsonWrapper.hh"
#include "core/services/Utf8.hh"

namespace JsonWrapper {

namespace {

// The C locale, made on first use. Kept in an atomic rather than a function's static,
// whose guard is a lock: a child forked while another thread held it would wait on it for
// ever. Of two threads that race to make it, one frees what it made. Never freed: a
// thread may be reading a number while the process exits.
locale_t CLocale() {
  static std::atomic<locale_t> c_locale{locale_t(0)};  // constant-initialised: no guard
  locale_t locale = c_locale.load(std::memory_order_acquire);
  if (locale != locale_t(0)) return locale;
  locale_t made = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (made == locale_t(0)) throw std::bad_alloc();
  if (c_locale.compare_exchange_strong(locale, made, std::memory_order_acq_rel)) return made;
  freelocale(made);
  return locale;  // what the other thread stored
}

// A number's value as jsoncpp's reader decodes it: digits alone (after an optional minus)
// that fit in 64 bits give an int (or a uint, for a positive one past the int range);
// a number with a fraction or an exponent is a double, read with the C locale's strtod as
// jsoncpp's stream extraction reads it. False for an integer that 64 bits cannot hold,
// which StringToJson refuses, and for a double out of range, which jsoncpp refuses.
// *number is a null value without comments, so its payload alone is set.
bool DecodeNumber(const char* begin, size_t length, Json::Value* number) {
  const char* const end = begin + length;
  const bool negative = *begin == '-';
  const char* digits = negative ? begin + 1 : begin;
  bool integral = digits != end;
  for (const char* p = digits; p != end && integral; ++p) integral = *p >= '0' && *p <= '9';
  if (integral) {
    const Json::LargestUInt threshold =
        negative ? Json::LargestUInt(-(Json::Value::minLargestInt / 10))
                 : Json::Value::maxLargestUInt / 10;
    const unsigned max_last_digit =
        negative ? unsigned(-(Json::Value::minLargestInt % 10))
                 : unsigned(Json::Value::maxLargestUInt % 10);
    Json::LargestUInt value = 0;
    bool fits = true;
    for (const char* p = digits; p != end; ++p) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (value >= threshold && (value > threshold || p + 1 != end || digit > max_last_digit)) {
        fits = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (fits) {
      if (negative) {
        Json::Value decoded(-Json::LargestInt(value / 10) * 10 -
                            static_cast<Json::LargestInt>(value % 10));
        number->swapPayload(decoded);
      } else if (value <= Json::LargestUInt(Json::Value::maxLargestInt)) {
        Json::Value decoded{Json::LargestInt(value)};
        number->swapPayload(decoded);
      } else {
        Json::Value decoded(value);
        number->swapPayload(decoded);
      }
      return true;
    }
    return false;
  }
  const locale_t c_locale = CLocale();
  char small[64];
  std::string large;
  const char* text = small;
  if (length < sizeof(small)) {
    std::memcpy(small, begin, length);
    small[length] = '\0';
  } else {
    large.assign(begin, length);
    text = large.c_str();
  }
  const double value = strtod_l(text, nullptr, c_locale);
  if (std::isinf(value)) return false;  // too large: strtod gave an infinity
  Json::Value decoded(value);
  number->swapPayload(decoded);
  return true;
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
// map nodes). Returning false stops the reader, and with it the quick road.
class DocumentBuilder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentBuilder> {
 public:
  explicit DocumentBuilder(Json::Value* root) : _root(root) { _stack.reserve(16); }

  bool Null() {
    Json::Value null;
    return Put(&null);
  }
  bool Bool(bool value) {
    Json::Value boolean(value);
    return Put(&boolean);
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    Json::Value number;
    return DecodeNumber(text, length, &number) && Put(&number);
  }
  // The reader copies the bytes of a string as they come and writes an escaped low
  // surrogate without its high half as the bytes of a surrogate, so a string that is not
  // well-formed UTF-8 once decoded held one of the two.
  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (!IsWellFormedUtf8(text, length)) return false;
    Json::Value string(text, text + length);
    return Put(&string);
  }
  bool StartObject() { return Open(Json::objectValue); }
  bool Key(const char* name, rapidjson::SizeType length, bool /*copy*/) {
    if (!IsWellFormedUtf8(name, length)) return false;
    Json::Value* object = _stack.back().value;
    const Json::ArrayIndex before = object->size();
    const char* pooled = NamePool::Find(name, length);
    _member = pooled != nullptr ? &(*object)[Json::StaticString(pooled)]
                                : object->demand(name, name + length);
    return object->size() != before;  // a duplicate key is jsoncpp's to report
  }
  bool EndObject(rapidjson::SizeType /*members*/) { return Close(); }
  bool StartArray() { return Open(Json::arrayValue); }
  bool EndArray(rapidjson::SizeType /*entries*/) { return Close(); }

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
    if (_stack.size() >= static_cast<size_t>(kMaxNesting)) return false;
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
};

}  // namespace

bool FastJsonReader::Parse(const std::string& text, Json::Value* document) {
  *document = Json::Value();
  // The reader below stops at a NUL byte, where jsoncpp's reads on.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
  DocumentBuilder builder(document);
  rapidjson::Reader reader;
  // Read in place, in a copy of the text: strings and numbers are then decoded within the
  // copy, and the reader never pushes onto its own stack, whose top starts out null (the
  // first push adds to that null pointer, which the sanitizers report as undefined).
  std::vector<char> copy(text.c_str(), text.c_str() + text.size() + 1);
  rapidjson::InsituStringStream stream(copy.data());
  // Strict JSON with numbers handed over as text: no comments, NaN, Infinity or trailing
  // commas, and nothing after the root value but white space.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kFlags>(stream, builder).IsError()) {
    *document = Json::Value();
    return false;
  }
  return true;
}

}  // namespace JsonWrapper
