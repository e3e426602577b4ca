#include "core/services/StrictJsonReader.hh"

#include <locale.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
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

// Hands rapidjson's events to the sink, with the checks that make the reading strict.
// rapidjson copies the bytes of a string as they come and writes an escaped low surrogate
// without its high half as the bytes of a surrogate, so a string that is not well-formed
// UTF-8 once decoded held one of the two.
class StrictEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StrictEvents> {
 public:
  StrictEvents(StrictJsonSink* sink, Numbers numbers) : sink_(sink), numbers_(numbers) {}

  bool Null() { return sink_->Null(); }
  bool Bool(bool value) { return sink_->Bool(value); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    JsonNumber number;
    const std::string_view digits(text, length);
    return DecodeJsonNumber(digits, numbers_, &number) && sink_->Number(number, digits);
  }
  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    return IsWellFormedUtf8(text, length) && sink_->String(std::string_view(text, length));
  }
  bool StartObject() { return Open() && sink_->StartObject(); }
  bool Key(const char* name, rapidjson::SizeType length, bool /*copy*/) {
    return IsWellFormedUtf8(name, length) && sink_->Key(std::string_view(name, length));
  }
  bool EndObject(rapidjson::SizeType /*members*/) {
    --depth_;
    return sink_->EndObject();
  }
  bool StartArray() { return Open() && sink_->StartArray(); }
  bool EndArray(rapidjson::SizeType /*entries*/) {
    --depth_;
    return sink_->EndArray();
  }

 private:
  bool Open() { return ++depth_ <= kMaxNesting; }

  StrictJsonSink* const sink_;
  const Numbers numbers_;
  int depth_ = 0;
};

}  // namespace

bool DecodeJsonNumber(std::string_view text, Numbers numbers, JsonNumber* number) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const bool negative = begin != end && *begin == '-';
  // "NaN", "Infinity": strtod reads them below
  const char* digits = negative ? begin + 1 : begin;
  bool integral = digits != end;
  for (const char* p = digits; p != end && integral; ++p) integral = *p >= '0' && *p <= '9';
  if (integral && end - digits <= 18) {  // fits in 63 bits whatever the digits
    std::uint64_t value = 0;
    for (const char* p = digits; p != end; ++p) value = value * 10 + unsigned(*p - '0');
    number->kind = JsonNumber::kInt;
    number->int_value =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return true;
  }
  if (integral) {
    // The magnitude must fit: 2**63 for a negative number, 2**64 - 1 for a positive one.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : ~std::uint64_t(0);
    std::uint64_t value = 0;
    for (const char* p = digits; p != end; ++p) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
    }
    if (negative) {
      number->kind = JsonNumber::kInt;
      number->int_value =
          value == (std::uint64_t(1) << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
    } else if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
      number->kind = JsonNumber::kInt;
      number->int_value = static_cast<std::int64_t>(value);
    } else {
      number->kind = JsonNumber::kUInt;
      number->uint_value = value;
    }
    return true;
  }
  const locale_t c_locale = CLocale();
  char small[64];
  std::string large;
  const char* terminated = small;
  if (text.size() < sizeof(small)) {
    std::memcpy(small, begin, text.size());
    small[text.size()] = '\0';
  } else {
    large.assign(begin, text.size());
    terminated = large.c_str();
  }
  const double value = strtod_l(terminated, nullptr, c_locale);
  if (std::isinf(value) && numbers == Numbers::kStrict) return false;  // out of range
  // kWritten: rapidjson's own checks let only NaN and the infinities through besides
  // numbers, which strtod reads as they are
  number->kind = JsonNumber::kDouble;
  number->double_value = value;
  return true;
}

bool StrictJsonReader::Read(const char* text, std::size_t size, StrictJsonSink* sink,
                            Numbers numbers) {
  // rapidjson stops at a NUL byte, where jsoncpp's reader reads on.
  if (std::memchr(text, '\0', size) != nullptr) return false;
  StrictEvents events(sink, numbers);
  rapidjson::Reader reader;
  // Read in place, in a copy of the text: strings and numbers are then decoded within the
  // copy, and the reader never pushes onto its own stack, whose top starts out null (the
  // first push adds to that null pointer, which the sanitizers report as undefined).
  std::vector<char> copy(size + 1);
  std::memcpy(copy.data(), text, size);
  copy[size] = '\0';
  rapidjson::InsituStringStream stream(copy.data());
  // Strict JSON with numbers handed over as text: no comments, NaN, Infinity or trailing
  // commas, and nothing after the root value but white space.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (numbers == Numbers::kWritten) {
    return !reader.Parse<kFlags | rapidjson::kParseNanAndInfFlag>(stream, events).IsError();
  }
  return !reader.Parse<kFlags>(stream, events).IsError();
}

}  // namespace JsonWrapper
