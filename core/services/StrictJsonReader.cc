#include "core/services/StrictJsonReader.hh"

#include <locale.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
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

std::string Hex(unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xf];
}

std::string TooDeep() { return "nesting deeper than " + std::to_string(kMaxNesting) + " levels"; }

// The token text[begin, end), cut to a readable length.
std::string Shown(const char* text, std::size_t begin, std::size_t end) {
  const std::size_t shown = std::min<std::size_t>(end - begin, 40);
  return std::string(text + begin, shown) + (end - begin > shown ? "..." : "");
}

// The code unit of the escape "\uXXXX" at text[i], or -1 where there is none.
long EscapedCodeUnit(const char* text, std::size_t size, std::size_t i) {
  if (size - i < 6 || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

// The first fault of the characters of the string whose opening quote is text[quote]
// (rapidjson copies raw bytes and a lone low surrogate escape as they come, and stops at
// a raw control character, so these are found again in the text as written); false where
// it has none before its closing quote or the end.
bool FindStringFault(const char* text, std::size_t size, std::size_t quote, JsonFault* fault) {
  for (std::size_t i = quote + 1; i < size; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '"') return false;
    if (byte == '\\') {
      const long unit = EscapedCodeUnit(text, size, i);
      if (unit >= 0xd800 && unit <= 0xdbff) {
        const long next = EscapedCodeUnit(text, size, i + 6);
        if (next < 0xdc00 || next > 0xdfff) {
          *fault = {i, "unpaired surrogate in a string"};
          return true;
        }
        i += 11;
      } else if (unit >= 0xdc00 && unit <= 0xdfff) {
        *fault = {i, "unpaired surrogate in a string"};
        return true;
      } else {
        i += unit >= 0 ? 5 : 1;  // any other escape is rapidjson's to check
      }
    } else if (byte < 0x20) {
      *fault = {i, "control character " + Hex(byte) + " in a string (it must be escaped)"};
      return true;
    } else if (byte >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text + i, size - i);
      if (length == 0) {
        *fault = {i, "invalid UTF-8 in a string (byte " + Hex(byte) + ")"};
        return true;
      }
      i += length - 1;
    }
  }
  return false;
}

// The opening quote of the string that text[at] lies in: the nearest quote before it that
// no backslash escapes (an odd run of backslashes escapes the quote after it).
std::size_t OpeningQuote(const char* text, std::size_t at) {
  std::size_t quote = at;
  while (quote > 0) {
    --quote;
    if (text[quote] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < quote && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
  }
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether c may be part of a number token as written. In valid JSON a number is followed
// by white space, a comma, a bracket or the end, so letters and digits glued to it ("0x1",
// "1e5e5") are taken as part of the token, which then is no number.
bool InNumberToken(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.';
}

// Skips the digits at text[*at] up to end; false where there are none.
bool SkipDigits(const char* text, std::size_t end, std::size_t* at) {
  const std::size_t first = *at;
  while (*at < end && IsDigit(text[*at])) ++*at;
  return *at > first;
}

// Whether the token text[begin, end) is a number as JSON writes one.
bool IsJsonNumber(const char* text, std::size_t begin, std::size_t end) {
  std::size_t at = begin;
  if (text[at] == '-') ++at;
  if (at < end && text[at] == '0') {
    ++at;
  } else if (!SkipDigits(text, end, &at)) {
    return false;
  }
  if (at < end && text[at] == '.') {
    ++at;
    if (!SkipDigits(text, end, &at)) return false;
  }
  if (at < end && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < end && (text[at] == '+' || text[at] == '-')) ++at;
    if (!SkipDigits(text, end, &at)) return false;
  }
  return at == end;
}

bool StartsWith(const char* text, std::size_t size, std::size_t at, const char* word) {
  const std::size_t length = std::strlen(word);
  return size - at >= length && std::memcmp(text + at, word, length) == 0;
}

// The fault of the word that rapidjson stopped in or just after, at text[at], where it is
// a number outside JSON's grammar or one of NaN, Infinity and -Infinity; *begin is set to
// where the word starts.
bool FindNumberFault(const char* text, std::size_t size, std::size_t at, std::size_t* begin,
                     JsonFault* fault) {
  std::size_t first = at, end = at;
  while (first > 0 && InNumberToken(text[first - 1])) --first;
  while (end < size && InNumberToken(text[end])) ++end;
  *begin = first;
  if (first == end) return false;
  for (const char* word : {"NaN", "Infinity", "-Infinity"}) {
    if (StartsWith(text, size, first, word)) {
      *fault = {first, std::string(word) + " is not a JSON number"};
      return true;
    }
  }
  const char lead = text[first];
  if (!(IsDigit(lead) || lead == '-' || lead == '+' || lead == '.')) return false;
  const std::size_t first_digit = lead == '-' ? first + 1 : first;
  if (first_digit + 1 < end && text[first_digit] == '0' && IsDigit(text[first_digit + 1])) {
    *fault = {first, "leading zeros are not allowed in a number"};
    return true;
  }
  if (!IsJsonNumber(text, first, end)) {
    *fault = {first, "'" + Shown(text, first, end) + "' is not a JSON number"};
    return true;
  }
  return false;  // a number, glued to nothing: the fault is the structure's
}

// The fault of the number text[begin, end), written as JSON writes one, that no double or
// 64-bit integer holds.
JsonFault OutOfRangeFault(const char* text, std::size_t begin, std::size_t end) {
  bool integral = true;
  for (std::size_t i = begin; i < end && integral; ++i) {
    integral = IsDigit(text[i]) || (i == begin && text[i] == '-');
  }
  if (integral) return {begin, "integer " + Shown(text, begin, end) + " does not fit in 64 bits"};
  return {begin, "number " + Shown(text, begin, end) +
                     " is out of the range of a double (at most 1.7976931348623157e308 in "
                     "magnitude)"};
}

// The opening bracket of the first array or object past kMaxNesting in text, counted
// outside strings, or npos where there is none.
std::size_t TooDeepAt(const char* text, std::size_t size) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string::npos;
}

// The fault that rapidjson reports with `code` at text[offset], named as the framework's
// messages name it (in jsoncpp's words where it had them).
JsonFault Explain(const char* text, std::size_t size, rapidjson::ParseErrorCode code,
                  std::size_t offset) {
  JsonFault fault;
  switch (code) {
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:
    case rapidjson::kParseErrorStringInvalidEncoding: {
      const std::size_t quote = OpeningQuote(text, offset);
      if (FindStringFault(text, size, quote, &fault) && fault.offset <= offset) return fault;
      if (code == rapidjson::kParseErrorStringUnicodeEscapeInvalidHex) {
        return {offset, "Bad unicode escape sequence in string: four digits expected."};
      }
      if (code == rapidjson::kParseErrorStringMissQuotationMark) {
        return {quote, "Missing '\"' at the end of a string"};
      }
      return {offset, "Bad escape sequence in string"};
    }
    default:
      break;
  }
  if (offset < size && text[offset] == '\0') return {offset, "NUL byte outside a string"};
  if (offset < size && text[offset] == '/') return {offset, "comments are not allowed"};
  std::size_t token = offset;
  if (FindNumberFault(text, size, offset, &token, &fault)) return fault;
  if (code == rapidjson::kParseErrorNumberTooBig) {  // a number as JSON writes one
    std::size_t end = token;
    while (end < size && InNumberToken(text[end])) ++end;
    return OutOfRangeFault(text, token, end);
  }
  const bool at_close = offset < size && (text[offset] == '}' || text[offset] == ']');
  if (at_close && (code == rapidjson::kParseErrorValueInvalid ||
                   code == rapidjson::kParseErrorObjectMissName)) {
    std::size_t before = offset;
    while (before > 0 && std::strchr(" \t\n\r", text[before - 1]) != nullptr) --before;
    if (before > 0 && text[before - 1] == ',') {
      return {offset, std::string("trailing comma before '") + text[offset] + "'"};
    }
  }
  const std::size_t too_deep = TooDeepAt(text, size);
  if (too_deep != std::string::npos) return {too_deep, TooDeep()};
  switch (code) {
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return {offset, "Extra non-whitespace after JSON value."};
    case rapidjson::kParseErrorObjectMissName:
      return {offset, "Missing '}' or object member name"};
    case rapidjson::kParseErrorObjectMissColon:
      return {offset, "Missing ':' after object member name"};
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return {offset, "Missing ',' or '}' in object declaration"};
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return {offset, "Missing ',' or ']' in array declaration"};
    default:  // the empty document, and a value that starts with no value's character
      return {token, "Syntax error: value, object or array expected."};
  }
}

// A number of the text written as "0" in the copy that a second reading reads.
struct NumberPatch {
  std::size_t offset;
  std::size_t length;
};

// Hands rapidjson's events to the sink, with the checks that make the reading strict.
// rapidjson copies the bytes of a string as they come and writes an escaped low surrogate
// without its high half as the bytes of a surrogate, so a string that is not well-formed
// UTF-8 once decoded held one of the two. Where it stops the reading, it keeps the fault:
// the text is read in place, in a copy of it, so that a string or a number handed over
// starts at the offset of its first character (a string's follows its opening quote).
// kSecond: a second reading (see RefusedNumbers), whose copy holds the patches' numbers as
// "0", and which hands the sink only the events from the offset `from` on, the first
// reading having handed over those before it. Its own type, so that the first reading
// carries none of it.
template <bool kSecond>
class StrictEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StrictEvents<kSecond>> {
 public:
  StrictEvents(StrictJsonSink* sink, Numbers numbers, const char* text, std::size_t size,
               const char* copy, rapidjson::InsituStringStream* stream,
               const std::vector<NumberPatch>* patches, std::size_t from)
      : sink_(sink),
        numbers_(numbers),
        text_(text),
        size_(size),
        copy_(copy),
        stream_(stream),
        patches_(patches),
        from_(from) {}

  bool Null() { return EndsBefore() || sink_->Null() || Stopped(stream_->Tell() - 4); }
  bool Bool(bool value) {
    return EndsBefore() || sink_->Bool(value) || Stopped(stream_->Tell() - (value ? 4 : 5));
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (kSecond) return Patched(text, length);
    JsonNumber number;
    const std::string_view digits(text, length);
    if (!DecodeJsonNumber(digits, numbers_, &number)) return OutOfRange(Offset(text), length);
    return sink_->Number(number, digits) || Stopped(Offset(text));
  }
  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    if (!IsWellFormedUtf8(text, length)) return Malformed(text);
    return StartsBefore() || sink_->String(std::string_view(text, length)) ||
           Stopped(Offset(text) - 1);
  }
  bool StartObject() {
    return Open() && (EndsBefore() || sink_->StartObject() || Stopped(stream_->Tell() - 1));
  }
  bool Key(const char* name, rapidjson::SizeType length, bool /*copy*/) {
    if (!IsWellFormedUtf8(name, length)) return Malformed(name);
    return StartsBefore() || sink_->Key(std::string_view(name, length)) ||
           Stopped(Offset(name) - 1);
  }
  bool EndObject(rapidjson::SizeType /*members*/) {
    --depth_;
    return EndsBefore() || sink_->EndObject() || Stopped(stream_->Tell() - 1);
  }
  bool StartArray() {
    return Open() && (EndsBefore() || sink_->StartArray() || Stopped(stream_->Tell() - 1));
  }
  bool EndArray(rapidjson::SizeType /*entries*/) {
    --depth_;
    return EndsBefore() || sink_->EndArray() || Stopped(stream_->Tell() - 1);
  }

  // The fault where a handler stopped the reading.
  const JsonFault& fault() const { return fault_; }

 private:
  std::size_t Offset(const char* in_copy) const {
    return static_cast<std::size_t>(in_copy - copy_);
  }

  // Whether a second reading meets an event that the first handed over: a string or a
  // number is met with the stream still at its start, anything else with it past it.
  bool StartsBefore() const { return kSecond && stream_->Tell() < from_; }
  bool EndsBefore() const { return kSecond && stream_->Tell() <= from_; }

  // The paths of a fault and of a second reading's numbers are kept out of line, so that
  // the handlers stay small enough to be inlined into the reader.
  bool Open() { return ++depth_ <= kMaxNesting || TooDeepHere(); }

  __attribute__((noinline)) bool TooDeepHere() {
    fault_ = {stream_->Tell() - 1, TooDeep()};
    return false;
  }

  __attribute__((noinline)) bool OutOfRange(std::size_t offset, std::size_t length) {
    fault_ = OutOfRangeFault(text_, offset, offset + length);
    return false;
  }

  // A number of a second reading, handed over as written where the copy holds it as "0".
  __attribute__((noinline)) bool Patched(const char* text, rapidjson::SizeType length) {
    const std::size_t offset = Offset(text);
    std::string_view digits(text, length);
    while (next_patch_ < patches_->size() && (*patches_)[next_patch_].offset < offset) {
      ++next_patch_;
    }
    if (next_patch_ < patches_->size() && (*patches_)[next_patch_].offset == offset) {
      digits = std::string_view(text_ + offset, (*patches_)[next_patch_].length);
    }
    JsonNumber number;
    if (!DecodeJsonNumber(digits, numbers_, &number)) return OutOfRange(offset, digits.size());
    return StartsBefore() || sink_->Number(number, digits) || Stopped(offset);
  }

  __attribute__((noinline)) bool Malformed(const char* in_copy) {
    if (!FindStringFault(text_, size_, Offset(in_copy) - 1, &fault_)) {
      fault_ = {Offset(in_copy) - 1, "invalid UTF-8 in a string"};  // not met: a guard
    }
    return false;
  }

  __attribute__((noinline)) bool Stopped(std::size_t offset) {
    fault_ = {offset, std::string()};
    return false;
  }

  StrictJsonSink* const sink_;
  const Numbers numbers_;
  const char* const text_;  // as written: the copy is changed as it is read
  const std::size_t size_;
  const char* const copy_;
  rapidjson::InsituStringStream* const stream_;
  const std::vector<NumberPatch>* const patches_;  // kSecond
  const std::size_t from_;                         // kSecond
  std::size_t next_patch_ = 0;
  int depth_ = 0;
  JsonFault fault_;
};

// What one reading of the text came to.
struct Reading {
  rapidjson::ParseResult result;
  std::size_t end = 0;  // where the reader stopped
  JsonFault stopped;    // where a handler stopped it
};

// One reading of the text, in *copy_buffer (made here), a copy of it; a second reading's
// copy holds the patches' numbers as "0" (and spaces), and it hands the sink only the
// events from `from` on. The strings handed over point into the copy, which must last
// until the reading ends: the first reading's too, where there is a second.
template <bool kSecond>
Reading ReadCopy(const char* text, std::size_t size, StrictJsonSink* sink, Numbers numbers,
                 const std::vector<NumberPatch>* patches, std::size_t from,
                 std::unique_ptr<char[]>* copy_buffer) {
  // Read in place, in a copy of the text: strings and numbers are then decoded within the
  // copy, and the reader never pushes onto its own stack, whose top starts out null (the
  // first push adds to that null pointer, which the sanitizers report as undefined).
  copy_buffer->reset(new char[size + 1]);
  char* const copy = copy_buffer->get();
  std::memcpy(copy, text, size);
  copy[size] = '\0';
  if (kSecond) {
    for (const NumberPatch& patch : *patches) {
      copy[patch.offset] = '0';
      std::memset(copy + patch.offset + 1, ' ', patch.length - 1);
    }
  }
  rapidjson::InsituStringStream stream(copy);
  StrictEvents<kSecond> events(sink, numbers, text, size, copy, &stream, patches, from);
  rapidjson::Reader reader;
  // Strict JSON with numbers handed over as text: no comments, NaN, Infinity or trailing
  // commas, and nothing after the root value but white space.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  Reading reading;
  reading.result = numbers == Numbers::kWritten
                       ? reader.Parse<kFlags | rapidjson::kParseNanAndInfFlag>(stream, events)
                       : reader.Parse<kFlags>(stream, events);
  reading.end = stream.Tell();
  if (reading.result.Code() == rapidjson::kParseErrorTermination) reading.stopped = events.fault();
  return reading;
}

// rapidjson refuses, as too big, a number whose exponent passes 308 less its fraction's
// digits, or whose digits before the point pass 308, though its value may be in range
// ("0e400", "0.001e310", "1e-5" written with 310 zeros before the "e"). Where the number
// at text[from] is one such that is in range, the numbers from there on that it might
// refuse so (those with an exponent or of more than 300 characters) are to be written as
// "0" for a second reading, and handed over as written; none where it is out of range.
std::vector<NumberPatch> RefusedNumbers(const char* text, std::size_t size, std::size_t from,
                                        Numbers numbers) {
  std::vector<NumberPatch> patches;
  std::size_t end = from;
  while (end < size && InNumberToken(text[end])) ++end;
  JsonNumber number;
  if (!IsJsonNumber(text, from, end) ||
      !DecodeJsonNumber(std::string_view(text + from, end - from), numbers, &number)) {
    return patches;
  }
  for (std::size_t i = from; i < size;) {
    const char c = text[i];
    if (c == '"') {  // skipped to its closing quote
      for (++i; i < size && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (InNumberToken(c)) {
      std::size_t token_end = i;
      while (token_end < size && InNumberToken(text[token_end])) ++token_end;
      const std::size_t length = token_end - i;
      if ((IsDigit(c) || c == '-') && IsJsonNumber(text, i, token_end) &&
          (length > 300 || std::memchr(text + i, 'e', length) != nullptr ||
           std::memchr(text + i, 'E', length) != nullptr)) {
        patches.push_back(NumberPatch{i, length});
      }
      i = token_end;
    } else {
      ++i;
    }
  }
  return patches;
}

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
                            Numbers numbers, JsonFault* fault) {
  std::unique_ptr<char[]> copy, second_copy;
  Reading reading = ReadCopy<false>(text, size, sink, numbers, nullptr, 0, &copy);
  if (reading.result.Code() == rapidjson::kParseErrorNumberTooBig) {
    const std::size_t from = reading.result.Offset();
    const std::vector<NumberPatch> patches = RefusedNumbers(text, size, from, numbers);
    if (!patches.empty()) {
      reading = ReadCopy<true>(text, size, sink, numbers, &patches, from, &second_copy);
    }
  }
  // rapidjson takes a NUL byte for the end of the text: a text read whole ends at its end.
  if (!reading.result.IsError() && reading.end == size) return true;
  if (fault != nullptr) {
    if (!reading.result.IsError()) {
      *fault = {reading.end, "NUL byte outside a string"};
    } else if (reading.result.Code() == rapidjson::kParseErrorTermination) {
      *fault = reading.stopped;
    } else {
      *fault = Explain(text, size, reading.result.Code(), reading.result.Offset());
    }
  }
  return false;
}

}  // namespace JsonWrapper
