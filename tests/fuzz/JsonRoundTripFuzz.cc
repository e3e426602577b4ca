// Fuzz target: JSON text through the strict reader and the two spill converters.
//
// For every input:
//   - StringToJson either returns a document or throws our own Exceptions::Exception;
//     nothing else (a crash) may come out of it;
//   - it accepts a text exactly where JsonGrammar, a reading of JSON's grammar and of the
//     framework's rules written here apart from the reader, does (the text whole, no NUL
//     byte, no number outside the grammar or out of range, no duplicate name, strings of
//     well-formed UTF-8, nesting at most kMaxNesting deep);
//   - a refusal is one line, "Failed to parse JSON: Line L, Column C: problem", whose place
//     lies in the text;
//   - a document that was read, written out as text and read again, is the same document;
//   - JsonCppSpillConverter either builds a Data or throws our own exception;
//   - a Data that was built writes back the document it came from, with nothing lost (only
//     the defaults of the two members the spill always has are added), and that document
//     converts again to the same document; a copy of the record writes the same document;
//   - the text written straight from the record (SpillJsonWriter) is, byte for byte, that
//     of the written document as the value writer (JsonTextWriter) gives it, and reads back
//     as that document;
//   - the quick reader (SpillTextReader) gives up every text that the reader or the spill
//     converter refuses, and the record it makes of any other is written to the same text.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "core/records/Data.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonTextWriter.hh"
#include "core/services/JsonWrapper.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "core/spilljson/SpillJsonWriter.hh"
#include "core/spilljson/SpillTextReader.hh"
#include "tests/fuzz/FuzzCheck.hh"

namespace {

using ZANT::CppJsonSpillConverter;
using ZANT::Data;
using ZANT::JsonCppSpillConverter;
using ZANT::JsonTextWriter;
using ZANT::SpillJsonWriter;
using ZANT::SpillTextReader;
namespace Exceptions = ZANT::Exceptions;

std::string Write(const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, document);
}

// Text of a document for a failure report, cut to a readable length.
std::string Show(const Json::Value& document) {
  const std::string text = Write(document);
  return text.size() > 2000 ? text.substr(0, 2000) + "..." : text;
}

// What the spill converter must write for a document it accepted.
Json::Value WithSpillDefaults(const Json::Value& document) {
  Json::Value expected = document;
  if (!expected.isMember("spill_number")) expected["spill_number"] = 0;
  if (!expected.isMember("daq_event_type")) expected["daq_event_type"] = "";
  return expected;
}

// JSON's grammar with the framework's rules, read by recursive descent: whether a text is
// one that StringToJson must accept. Kept simple rather than quick.
class JsonGrammar {
 public:
  static bool Accepts(const std::string& text) {
    JsonGrammar grammar(text);
    grammar.Space();
    if (!grammar.Value(1)) return false;
    grammar.Space();
    return grammar.at_ == text.size();
  }

 private:
  explicit JsonGrammar(const std::string& text) : text_(text) {}

  bool More() const { return at_ < text_.size(); }
  char Peek() const { return More() ? text_[at_] : '\0'; }
  bool Take(char c) {
    if (!More() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Word(const char* word) {
    const std::size_t length = std::strlen(word);
    if (text_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }
  void Space() {
    while (More() && std::strchr(" \t\n\r", text_[at_]) != nullptr && text_[at_] != '\0') ++at_;
  }
  bool Digits() {
    const std::size_t first = at_;
    while (More() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > first;
  }

  bool Value(int depth) {
    switch (Peek()) {
      case '{':
        return depth <= JsonWrapper::kMaxNesting && Object(depth);
      case '[':
        return depth <= JsonWrapper::kMaxNesting && Array(depth);
      case '"': {
        std::string ignored;
        return String(&ignored);
      }
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  bool Object(int depth) {
    Take('{');
    Space();
    if (Take('}')) return true;
    std::set<std::string> names;
    for (;;) {
      std::string name;
      Space();
      if (!String(&name) || !names.insert(name).second) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      if (!Value(depth + 1)) return false;
      Space();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Array(int depth) {
    Take('[');
    Space();
    if (Take(']')) return true;
    for (;;) {
      Space();
      if (!Value(depth + 1)) return false;
      Space();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, an integer in [-2^63, 2^64 - 1] and
  // any other number in a double's range.
  bool Number() {
    const std::size_t first = at_;
    Take('-');
    if (!Take('0')) {
      if (Peek() < '1' || Peek() > '9' || !Digits()) return false;
    }
    bool integral = true;
    if (Take('.')) {
      integral = false;
      if (!Digits()) return false;
    }
    if (Take('e') || Take('E')) {
      integral = false;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    const std::string number = text_.substr(first, at_ - first);
    if (integral) {
      errno = 0;
      if (number[0] == '-') {
        std::strtoll(number.c_str(), nullptr, 10);
      } else {
        std::strtoull(number.c_str(), nullptr, 10);
      }
      return errno != ERANGE;
    }
    return std::isfinite(std::strtod(number.c_str(), nullptr));
  }

  // Appends to *decoded the UTF-8 of the code point; false for a surrogate alone.
  static bool Append(unsigned long point, std::string* decoded) {
    if (point >= 0xd800 && point <= 0xdfff) return false;
    if (point < 0x80) {
      decoded->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      decoded->push_back(static_cast<char>(0xc0 | (point >> 6)));
      decoded->push_back(static_cast<char>(0x80 | (point & 0x3f)));
    } else if (point < 0x10000) {
      decoded->push_back(static_cast<char>(0xe0 | (point >> 12)));
      decoded->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
      decoded->push_back(static_cast<char>(0x80 | (point & 0x3f)));
    } else {
      decoded->push_back(static_cast<char>(0xf0 | (point >> 18)));
      decoded->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3f)));
      decoded->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3f)));
      decoded->push_back(static_cast<char>(0x80 | (point & 0x3f)));
    }
    return true;
  }

  bool Hex4(unsigned long* unit) {
    if (text_.size() - at_ < 4) return false;
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const char* digits = "0123456789abcdef0123456789ABCDEF";
      const char* found = c == '\0' ? nullptr : std::strchr(digits, c);
      if (found == nullptr) return false;
      *unit = *unit * 16 + static_cast<unsigned long>((found - digits) % 16);
    }
    return true;
  }

  // One code point of raw UTF-8, well formed: no overlong form, surrogate or point past
  // U+10FFFF.
  bool RawCodePoint(std::string* decoded) {
    const unsigned char lead = static_cast<unsigned char>(text_[at_]);
    int more;
    unsigned long point;
    if (lead < 0x80) {
      more = 0;
      point = lead;
    } else if (lead >= 0xc0 && lead < 0xe0) {
      more = 1;
      point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead < 0xf0) {
      more = 2;
      point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead < 0xf8) {
      more = 3;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (text_.size() - at_ <= static_cast<std::size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char byte = static_cast<unsigned char>(text_[at_ + k]);
      if ((byte & 0xc0) != 0x80) return false;
      point = (point << 6) | (byte & 0x3f);
    }
    static const unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast[more] || point > 0x10ffff) return false;
    at_ += 1 + more;
    return Append(point, decoded);
  }

  bool String(std::string* decoded) {
    if (!Take('"')) return false;
    for (;;) {
      if (!More()) return false;
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        if (!RawCodePoint(decoded)) return false;
        continue;
      }
      ++at_;
      const char e = Peek();
      ++at_;
      const char* const escapes = "\"\\/bfnrt";
      const char* const meant = "\"\\/\b\f\n\r\t";
      const char* found = e == '\0' ? nullptr : std::strchr(escapes, e);
      if (found != nullptr) {
        decoded->push_back(meant[found - escapes]);
        continue;
      }
      unsigned long unit;
      if (e != 'u' || !Hex4(&unit)) return false;
      if (unit >= 0xd800 && unit <= 0xdbff) {
        unsigned long low;
        if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xdc00 || low > 0xdfff) {
          return false;
        }
        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      }
      if (!Append(unit, decoded)) return false;
    }
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// Whether a refusal's message has its one form, with a place that lies in the text.
bool IsRefusalOfText(const std::string& message, const std::string& text) {
  unsigned long line = 0, column = 0;
  int used = 0;
  if (std::sscanf(message.c_str(),
                  "JsonWrapper::StringToJson: Failed to parse JSON: Line %lu, "
                  "Column %lu: %n",
                  &line, &column, &used) != 2 ||
      used == 0) {
    return false;
  }
  if (message.find('\n') != std::string::npos || static_cast<std::size_t>(used) == message.size()) {
    return false;
  }
  // Lines as the message counts them: a line feed, or a carriage return alone, ends one.
  unsigned long lines = 1, last_length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++lines;
      last_length = 0;
    } else {
      ++last_length;
    }
  }
  // The place is a byte of the text or the end of it.
  return line >= 1 && line <= lines && column >= 1 && (line < lines || column <= last_length + 1);
}

std::unique_ptr<Json::Value> WriteSpill(const Data& data, const char* what) {
  std::unique_ptr<Json::Value> document;
  try {
    document.reset(CppJsonSpillConverter().convert(&data));
  } catch (const std::exception& exc) {
    ZANT_FUZZ_CHECK(false, std::string(what) + " could not be written: " + exc.what());
  }
  ZANT_FUZZ_CHECK(document != nullptr, what);
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);

  const bool json = JsonGrammar::Accepts(text);
  Json::Value document;
  try {
    document = JsonWrapper::StringToJson(text);
  } catch (const Exceptions::Exception& exc) {
    ZANT_FUZZ_CHECK(!json, "refused what is JSON: " + std::string(exc.what()) +
                               "\n  text: " + text.substr(0, 2000));
    ZANT_FUZZ_CHECK(IsRefusalOfText(exc.what(), text),
                    "a refusal of another form: " + std::string(exc.what()));
    ZANT_FUZZ_CHECK(!SpillTextReader::Read(text), "the quick reader took a refused text");
    return 0;  // refused, as it may be; any other exception escapes and is a finding
  }
  ZANT_FUZZ_CHECK(json, "accepted what is not JSON: " + text.substr(0, 2000));

  const std::string written = Write(document);
  Json::Value reread;
  try {
    reread = JsonWrapper::StringToJson(written);
  } catch (const Exceptions::Exception& exc) {
    ZANT_FUZZ_CHECK(false, "the written text of a document was refused: " +
                               std::string(exc.what()) + "\n  text: " + written.substr(0, 2000));
  }
  ZANT_FUZZ_CHECK(reread == document, "written and read again: " + Show(reread) +
                                          "\n  first read: " + Show(document));

  std::unique_ptr<Data> data;
  try {
    data.reset(JsonCppSpillConverter().convert(&document));
  } catch (const Exceptions::Exception&) {
    ZANT_FUZZ_CHECK(!SpillTextReader::Read(text), "the quick reader took a refused spill");
    return 0;  // not the document of a spill
  }
  ZANT_FUZZ_CHECK(data != nullptr && data->GetSpill() != nullptr, "a Data without a spill");

  const std::unique_ptr<Json::Value> first = WriteSpill(*data, "the record");
  ZANT_FUZZ_CHECK(*first == WithSpillDefaults(document),
                  "written: " + Show(*first) + "\n  read: " + Show(document));

  std::string direct;
  SpillJsonWriter::Append(*data->GetSpill(), &direct);
  std::string of_document;
  JsonTextWriter(&of_document).WriteValue(*first);
  ZANT_FUZZ_CHECK(direct == of_document,
                  "written from the record: " + direct.substr(0, 2000) +
                      "\n  from the document: " + of_document.substr(0, 2000));
  try {
    ZANT_FUZZ_CHECK(JsonWrapper::StringToJson(direct) == *first,
                    "the text written from the record reads back otherwise: " +
                        direct.substr(0, 2000) + "\n  document: " + Show(*first));
  } catch (const Exceptions::Exception& exc) {
    ZANT_FUZZ_CHECK(false, "the text written from the record was refused: " +
                               std::string(exc.what()) + "\n  text: " + direct.substr(0, 2000));
  }

  if (const std::unique_ptr<Data> quick = SpillTextReader::Read(text)) {
    std::string quick_text;
    SpillJsonWriter::Append(*quick->GetSpill(), &quick_text);
    ZANT_FUZZ_CHECK(quick_text == direct, "written from the quick reader's record: " +
                                              quick_text.substr(0, 2000) +
                                              "\n  from the text road's: " + direct.substr(0, 2000));
  }

  std::unique_ptr<Data> again;
  try {
    again.reset(JsonCppSpillConverter().convert(first.get()));
  } catch (const std::exception& exc) {
    ZANT_FUZZ_CHECK(false, std::string("a written document was refused: ") + exc.what() +
                               "\n  document: " + Show(*first));
  }
  const std::unique_ptr<Json::Value> second = WriteSpill(*again, "the record read again");
  ZANT_FUZZ_CHECK(*second == *first, "second: " + Show(*second) + "\n  first: " + Show(*first));

  const Data copy(*data);
  ZANT_FUZZ_CHECK(*WriteSpill(copy, "the copy") == *first, "the copy writes another document");
  return 0;
}
