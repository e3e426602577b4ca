#include "core/services/JsonWrapper.hh"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <sstream>

#include <json/reader.h>

#include "core/services/Exception.hh"
#include "core/services/FastJsonReader.hh"
#include "core/services/OutOfMemory.hh"
#include "core/services/ThreadState.hh"
#include "core/services/Utf8.hh"

namespace JsonWrapper {

namespace {

const char kLocation[] = "JsonWrapper::StringToJson";

// jsoncpp reports "* Line 1, Column 2\n  Syntax error: ...\n" per error; this makes one
// line of the first: "Line 1, Column 2: Syntax error: ...". The entries after it are not
// faults of their own: once an error stops its reader, it goes on from the middle of the
// value and takes what is left of the text for more after the value.
std::string OneLine(const std::string& report) {
  std::istringstream lines(report);
  std::string line, result;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t*");
    if (start == std::string::npos) continue;
    const bool new_entry = line.compare(0, 2, "* ") == 0;
    if (new_entry && !result.empty()) break;
    if (!result.empty()) result += ": ";
    result += line.substr(start);
  }
  return result;
}

// jsoncpp, though set strict, skips a comment that follows an object member's value, and
// its stackLimit counts values rather than levels (a scalar inside kMaxNesting arrays is
// refused, empty arrays one level deeper are not). It also takes the bytes of a string as
// they come: invalid UTF-8, raw control characters and an escaped low surrogate without
// its high half pass, and its writer later turns them into other characters, so the
// document would not survive being written and read again; and it silently rounds an
// integer that 64 bits cannot hold to the nearest double, reads a number with leading
// zeros ("01") as if they were not there, and reads numbers that JSON does not allow
// ("-" as 0, "1.", "-.5", "+1", "1.e5"). A NUL byte ends its text, so whatever follows
// one is dropped unread, and it takes a trailing comma after a member whose name is
// empty ({"": 1,}) for the end of an empty object. The quick reader refuses all of these;
// on text that it gives up, one pass finds the first of these faults, and names NaN and
// Infinity where jsoncpp would only say that a value was expected; every other fault is
// left to jsoncpp.
struct LexicalError {
  size_t offset;  // npos when there is none
  std::string problem;
};

std::string TooDeep() {
  return "nesting deeper than " + std::to_string(kMaxNesting) + " levels";
}

std::string Hex(unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xf];
}

// The code unit of the escape "\uXXXX" at text[i], or -1 where there is none.
long EscapedCodeUnit(const std::string& text, size_t i) {
  if (text.compare(i, 2, "\\u") != 0 || text.size() - i < 6) return -1;
  long unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether c may start a number token: a JSON number starts with '-' or a digit, and '+'
// and '.' start the ones that JSON does not allow.
bool StartsNumber(char c) { return IsDigit(c) || c == '-' || c == '+' || c == '.'; }

// The end of the number token that starts at text[i]. In valid JSON a number is followed
// by white space, a comma, a bracket or the end, so letters and digits glued to it ("0x1",
// "1e5e5") are taken as part of the token, which then is no number.
size_t NumberEnd(const std::string& text, size_t i) {
  size_t end = i + 1;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
          c == '-' || c == '.')) {
      break;
    }
  }
  return end;
}

// Skips the digits at text[*at] up to end; false where there are none.
bool SkipDigits(const std::string& text, size_t end, size_t* at) {
  const size_t first = *at;
  while (*at < end && IsDigit(text[*at])) ++*at;
  return *at > first;
}

// Whether the token text[begin, end) is a number as JSON writes one:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string& text, size_t begin, size_t end) {
  size_t at = begin;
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

// The token text[begin, end), cut to a readable length.
std::string Shown(const std::string& text, size_t begin, size_t end) {
  const size_t shown = std::min<size_t>(end - begin, 40);
  return text.substr(begin, shown) + (end - begin > shown ? "..." : "");
}

// Whether the number token text[begin, end) is an integer that 64 bits cannot hold (below
// -2^63 or above 2^64 - 1). A number with a fraction or an exponent is not an integer: the
// reader keeps it as a double, as it was written.
bool Beyond64Bits(const std::string& text, size_t begin, size_t end) {
  const bool negative = text[begin] == '-';
  size_t first = negative ? begin + 1 : begin;
  for (size_t k = first; k < end; ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  while (first + 1 < end && text[first] == '0') ++first;
  // Arrays, not strings: a function's static string is made under a guard, a lock that a
  // child forked while another thread held it would wait on for ever.
  static const char kMaxNegative[] = "9223372036854775808";
  static const char kMaxPositive[] = "18446744073709551615";
  const char* const limit = negative ? kMaxNegative : kMaxPositive;
  const size_t limit_digits = negative ? sizeof(kMaxNegative) - 1 : sizeof(kMaxPositive) - 1;
  const size_t digits = end - first;
  return digits > limit_digits ||
         (digits == limit_digits && text.compare(first, digits, limit) > 0);
}

// Whether the number token text[begin, end), which is a JSON number, is too large in
// magnitude for a double (1e400); jsoncpp would call it no number at all. One too small to
// tell from zero is read as zero, as jsoncpp reads it. It is read in the "C" locale, so
// that a locale that the program set cannot change what the decimal point is.
bool BeyondADouble(const std::string& text, size_t begin, size_t end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string token = text.substr(begin, end - begin);
  return std::isinf(strtod_l(token.c_str(), nullptr, c_locale));
}

LexicalError FindLexicalError(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    if (in_string) {
      if (c == '\\') {
        const long unit = EscapedCodeUnit(text, i);
        if (unit >= 0xd800 && unit <= 0xdbff) {
          const long next = EscapedCodeUnit(text, i + 6);
          if (next < 0xdc00 || next > 0xdfff) return {i, "unpaired surrogate in a string"};
          i += 11;
        } else if (unit >= 0xdc00 && unit <= 0xdfff) {
          return {i, "unpaired surrogate in a string"};
        } else if (unit >= 0) {
          i += 5;
        } else {
          ++i;  // any other escape; the reader checks it
        }
      } else if (c == '"') {
        in_string = false;
      } else if (byte < 0x20) {
        return {i, "control character " + Hex(byte) + " in a string (it must be escaped)"};
      } else if (byte >= 0x80) {
        const size_t length = Utf8SequenceLength(text.data() + i, text.size() - i);
        if (length == 0) return {i, "invalid UTF-8 in a string (byte " + Hex(byte) + ")"};
        i += length - 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return {i, TooDeep()};
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '/') {
      return {i, "comments are not allowed"};
    } else if (c == 'N' && text.compare(i, 3, "NaN") == 0) {
      return {i, "NaN is not a JSON number"};
    } else if (c == 'I' && text.compare(i, 8, "Infinity") == 0) {
      return {i, "Infinity is not a JSON number"};
    } else if (c == '-' && text.compare(i, 9, "-Infinity") == 0) {
      return {i, "-Infinity is not a JSON number"};
    } else if (StartsNumber(c)) {
      const size_t end = NumberEnd(text, i);
      const size_t first_digit = c == '-' ? i + 1 : i;
      if (first_digit + 1 < end && text[first_digit] == '0' && IsDigit(text[first_digit + 1])) {
        return {i, "leading zeros are not allowed in a number"};
      }
      if (!IsJsonNumber(text, i, end)) {
        return {i, "'" + Shown(text, i, end) + "' is not a JSON number"};
      }
      if (Beyond64Bits(text, i, end)) {
        return {i, "integer " + Shown(text, i, end) + " does not fit in 64 bits"};
      }
      if (BeyondADouble(text, i, end)) {
        return {i, "number " + Shown(text, i, end) +
                       " is out of the range of a double (at most 1.7976931348623157e308 "
                       "in magnitude)"};
      }
      i = end - 1;
    } else if (c == '\0') {
      return {i, "NUL byte outside a string"};
    } else if (c == ',') {
      const size_t next = text.find_first_not_of(" \t\n\r", i + 1);
      if (next != std::string::npos && (text[next] == '}' || text[next] == ']')) {
        return {next, std::string("trailing comma before '") + text[next] + "'"};
      }
    }
  }
  return {std::string::npos, std::string()};
}

// "Line 3, Column 7", counted as jsoncpp counts them.
std::string LineAndColumn(const std::string& text, size_t offset) {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  return "Line " + std::to_string(line) + ", Column " + std::to_string(offset - line_start + 1);
}

}  // namespace

std::unique_ptr<Json::CharReader> NewStrictJsoncppReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  // FindLexicalError enforces kMaxNesting; this only guards the reader's stack.
  builder["stackLimit"] = kMaxNesting + 1;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

Json::Value StringToJson(const std::string& text) {
  Json::Value document;
  // Well-formed text takes the quick road, one pass that also makes every lexical check;
  // it gives up on anything else, and the text is then scanned for the first lexical fault
  // and, where there is none, read and reported by jsoncpp.
  if (FastJsonReader::Parse(text, &document)) return document;
  const LexicalError lexical = FindLexicalError(text);
  if (lexical.offset != std::string::npos) {
    throw ZANT::Exceptions::Exception(
        ZANT::Exceptions::kRecoverable,
        "Failed to parse JSON: " + LineAndColumn(text, lexical.offset) + ": " + lexical.problem,
        kLocation);
  }
  std::string report;
  bool parsed = false;
  try {
    parsed = ZANT::thread_state_detail::FallbackJsonReader().parse(
        text.data(), text.data() + text.size(), &document, &report);
  } catch (const std::exception&) {
    ZANT::OutOfMemory::RethrowIfOne();  // no property of the text
    // jsoncpp throws where nesting passes stackLimit.
    throw ZANT::Exceptions::Exception(ZANT::Exceptions::kRecoverable,
                                      "Failed to parse JSON: " + TooDeep(), kLocation);
  }
  if (!parsed) {
    throw ZANT::Exceptions::Exception(ZANT::Exceptions::kRecoverable,
                                      "Failed to parse JSON: " + OneLine(report), kLocation);
  }
  return document;
}

Json::Value WrittenTextToJson(const std::string& text) {
  Json::Value document;
  if (FastJsonReader::Parse(text, &document, Numbers::kWritten)) return document;
  return StringToJson(text);  // says what is wrong with it
}

}  // namespace JsonWrapper

Json::CharReader& ZANT::thread_state_detail::FallbackJsonReader() {
  // jsoncpp's reader keeps its parse state in itself, so two threads may not share one:
  // each thread has its own.
  thread_local const std::unique_ptr<Json::CharReader> reader =
      JsonWrapper::NewStrictJsoncppReader();
  return *reader;
}
