#include "core/services/JsonTextWriter.hh"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace ZANT {

namespace {

constexpr unsigned kReplacementCharacter = 0xFFFD;

// Whether a byte of a string is written other than as itself: all but printable ASCII,
// and the quote and backslash.
inline bool NeedsEscape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x7F;
}

// The code point of the UTF-8 sequence that starts at `at`, read as leniently as jsoncpp's
// writer reads it: the lead byte alone gives the length (a stray continuation byte counts
// as the lead of two), the bytes after it are taken whatever they are, and a sequence cut
// short by the end, overlong, a surrogate or led by 0xF8 to 0xFF gives U+FFFD. A sequence
// cut short, or a bad lead, uses one byte; any other, its whole length.
unsigned DecodeLenientUtf8(const unsigned char* at, std::size_t available,
                           std::size_t* used) {
  const unsigned lead = at[0];
  std::size_t length;
  unsigned code_point;
  unsigned smallest;  // below it the sequence is overlong
  if (lead < 0xE0) {
    length = 2;
    code_point = lead & 0x1F;
    smallest = 0x80;
  } else if (lead < 0xF0) {
    length = 3;
    code_point = lead & 0x0F;
    smallest = 0x800;
  } else if (lead < 0xF8) {
    length = 4;
    code_point = lead & 0x07;
    smallest = 0x10000;
  } else {
    *used = 1;
    return kReplacementCharacter;
  }
  if (available < length) {
    *used = 1;
    return kReplacementCharacter;
  }
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (at[i] & 0x3F);
  *used = length;
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  return code_point < smallest || surrogate ? kReplacementCharacter : code_point;
}

}  // namespace

void JsonTextWriter::WriteInt(std::int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text_->append(digits, static_cast<std::size_t>(end - digits));
}

void JsonTextWriter::WriteUInt(std::uint64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text_->append(digits, static_cast<std::size_t>(end - digits));
}

void JsonTextWriter::WriteDouble(double value) {
  if (!std::isfinite(value)) {
    // As Python writes them; strict JSON has no such numbers, and the framework's strict
    // reader refuses them.
    if (std::isnan(value)) {
      text_->append("NaN");
    } else {
      text_->append(value < 0 ? "-Infinity" : "Infinity");
    }
    return;
  }
  // The shortest digits that read back as the value, as "-d.ddde-XXX" at their longest
  // (17 digits, 24 bytes). to_chars is the same in every locale.
  char scientific[32];
  const char* const end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                        std::chars_format::scientific)
                              .ptr;
  const char* const e = static_cast<const char*>(
      std::memchr(scientific, 'e', static_cast<std::size_t>(end - scientific)));
  int exponent = 0;
  for (const char* at = e + 2; at != end; ++at) exponent = exponent * 10 + (*at - '0');
  if (e[1] == '-') exponent = -exponent;
  if (exponent < -4 || exponent > 15) {
    // repr's exponent form is to_chars's: "1e+16", "1.5e-07", "5e-324".
    text_->append(scientific, static_cast<std::size_t>(end - scientific));
    return;
  }

  // Fixed notation, the digits placed around the decimal point as repr places them.
  const char* at = scientific;
  char fixed[32];  // at its longest "-0.000" and 17 digits, 23 bytes
  char* out = fixed;
  if (*at == '-') *out++ = *at++;
  char digits[17];
  std::size_t digit_count = 0;
  for (; at != e; ++at) {
    if (*at != '.') digits[digit_count++] = *at;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int zero = -1; zero > exponent; --zero) *out++ = '0';
    out = std::copy(digits, digits + digit_count, out);
  } else {
    const std::size_t whole_digits = static_cast<std::size_t>(exponent) + 1;
    for (std::size_t i = 0; i < whole_digits; ++i) *out++ = i < digit_count ? digits[i] : '0';
    *out++ = '.';
    if (digit_count > whole_digits) {
      out = std::copy(digits + whole_digits, digits + digit_count, out);
    } else {
      *out++ = '0';
    }
  }
  text_->append(fixed, static_cast<std::size_t>(out - fixed));
}

void JsonTextWriter::WriteString(std::string_view value) {
  const char* const end = value.data() + value.size();
  const char* copied_to = value.data();  // bytes before it are written
  text_->push_back('"');
  for (const char* at = copied_to; at != end;) {
    if (!NeedsEscape(static_cast<unsigned char>(*at))) {
      ++at;
      continue;
    }
    text_->append(copied_to, static_cast<std::size_t>(at - copied_to));
    at = WriteEscaped(at, end);
    copied_to = at;
  }
  text_->append(copied_to, static_cast<std::size_t>(end - copied_to));
  text_->push_back('"');
}

const char* JsonTextWriter::WriteEscaped(const char* at, const char* end) {
  const unsigned char byte = static_cast<unsigned char>(*at);
  const char* short_form = nullptr;
  switch (byte) {
    case '"': short_form = "\\\""; break;
    case '\\': short_form = "\\\\"; break;
    case '\b': short_form = "\\b"; break;
    case '\f': short_form = "\\f"; break;
    case '\n': short_form = "\\n"; break;
    case '\r': short_form = "\\r"; break;
    case '\t': short_form = "\\t"; break;
    default: break;
  }
  if (short_form != nullptr) {
    text_->append(short_form, 2);
    return at + 1;
  }
  if (byte < 0x80) {
    WriteUnicodeEscape(byte);
    return at + 1;
  }
  std::size_t used = 0;
  unsigned code_point = DecodeLenientUtf8(reinterpret_cast<const unsigned char*>(at),
                                          static_cast<std::size_t>(end - at), &used);
  if (code_point < 0x10000) {
    WriteUnicodeEscape(code_point);
  } else {
    // A surrogate pair. A lead of 0xF5 to 0xF7 decodes beyond U+10FFFF; as in jsoncpp the
    // high half keeps only its ten bits.
    code_point -= 0x10000;
    WriteUnicodeEscape(0xD800 + ((code_point >> 10) & 0x3FF));
    WriteUnicodeEscape(0xDC00 + (code_point & 0x3FF));
  }
  return at + used;
}

void JsonTextWriter::WriteUnicodeEscape(unsigned code_unit) {
  static const char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(code_unit >> 12) & 0xF], kHex[(code_unit >> 8) & 0xF],
                          kHex[(code_unit >> 4) & 0xF], kHex[code_unit & 0xF]};
  text_->append(escape, sizeof escape);
}

void JsonTextWriter::WriteValue(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      WriteNull();
      break;
    case Json::intValue:
      WriteInt(value.asLargestInt());
      break;
    case Json::uintValue:
      WriteUInt(value.asLargestUInt());
      break;
    case Json::realValue:
      WriteDouble(value.asDouble());
      break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        WriteString(std::string_view(begin, static_cast<std::size_t>(end - begin)));
      } else {
        WriteString(std::string_view());
      }
      break;
    }
    case Json::booleanValue:
      WriteBool(value.asBool());
      break;
    case Json::arrayValue:
      WriteArray(value);
      break;
    case Json::objectValue:
      WriteObject(value);
      break;
  }
}

void JsonTextWriter::WriteArray(const Json::Value& array) {
  // jsoncpp keeps an array as a map from index to entry, and an entry set beyond the end
  // leaves the indexes before it unset: those read as null.
  Json::ArrayIndex next_index = 0;
  Put('[');
  for (Json::Value::const_iterator entry = array.begin(); entry != array.end(); ++entry) {
    for (const Json::ArrayIndex index = entry.index(); next_index < index; ++next_index) {
      if (next_index > 0) Put(',');
      WriteNull();
    }
    if (next_index > 0) Put(',');
    WriteValue(*entry);
    ++next_index;
  }
  Put(']');
}

void JsonTextWriter::WriteObject(const Json::Value& object) {
  bool first = true;
  Put('{');
  for (Json::Value::const_iterator member = object.begin(); member != object.end(); ++member) {
    if (!first) Put(',');
    first = false;
    const char* name_end = nullptr;
    const char* name = member.memberName(&name_end);
    WriteKey(std::string_view(name, static_cast<std::size_t>(name_end - name)));
    WriteValue(*member);
  }
  Put('}');
}

}  // namespace ZANT
