// StringToJson's reader against jsoncpp's, the reference it builds its documents for: on
// every text it accepts it must build the same document, value types and bits of every
// double included, and it must give up every text that jsoncpp's reader refuses.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "core/services/Exception.hh"
#include "core/services/FastJsonReader.hh"
#include "core/services/JsonWrapper.hh"

namespace {

using JsonWrapper::FastJsonReader;

// jsoncpp's reader set as strictly as it allows: the reading whose documents the reader
// builds.
bool ReferenceRead(const std::string& text, Json::Value* document) {
  static const std::unique_ptr<Json::CharReader> reader =
      JsonWrapper::NewStrictJsoncppReader();
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), document, &errors);
  } catch (const std::exception&) {
    return false;  // past its stack limit
  }
}

std::string Show(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["precision"] = 17;
  return Json::writeString(builder, value);
}

// Empty where a and b are the same document, down to the type of every value and the bits
// of every double; otherwise where they first differ.
std::string Difference(const Json::Value& a, const Json::Value& b, const std::string& path) {
  if (a.type() != b.type()) {
    return path + ": type " + std::to_string(a.type()) + " against " + std::to_string(b.type());
  }
  switch (a.type()) {
    case Json::nullValue:
      return "";
    case Json::intValue:
      return a.asLargestInt() == b.asLargestInt() ? "" : path + ": " + Show(a) + " against " + Show(b);
    case Json::uintValue:
      return a.asLargestUInt() == b.asLargestUInt() ? "" : path + ": " + Show(a) + " against " + Show(b);
    case Json::realValue: {
      const double x = a.asDouble(), y = b.asDouble();
      return std::memcmp(&x, &y, sizeof x) == 0 ? "" : path + ": " + Show(a) + " against " + Show(b);
    }
    case Json::booleanValue:
      return a.asBool() == b.asBool() ? "" : path + ": booleans differ";
    case Json::stringValue: {
      const char *a_begin, *a_end, *b_begin, *b_end;
      a.getString(&a_begin, &a_end);
      b.getString(&b_begin, &b_end);
      return std::string(a_begin, a_end) == std::string(b_begin, b_end) ? ""
                                                                        : path + ": strings differ";
    }
    case Json::arrayValue:
      if (a.size() != b.size()) return path + ": array sizes differ";
      for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
        const std::string inner = Difference(a[i], b[i], path + "[" + std::to_string(i) + "]");
        if (!inner.empty()) return inner;
      }
      return "";
    case Json::objectValue: {
      if (a.getMemberNames() != b.getMemberNames()) return path + ": member names differ";
      for (const std::string& name : a.getMemberNames()) {
        const std::string inner = Difference(a[name], b[name], path + "." + name);
        if (!inner.empty()) return inner;
      }
      return "";
    }
  }
  return path + ": unknown type";
}

// The property that makes the reader safe: whatever it accepts, jsoncpp's reader accepts
// too and reads the same.
void ExpectSameOrGivenUp(const std::string& text) {
  Json::Value quick, reference;
  const bool quick_read = FastJsonReader::Parse(text, &quick);
  const bool reference_read = ReferenceRead(text, &reference);
  if (!quick_read) {
    EXPECT_TRUE(quick.isNull()) << "given up but not null for: " << text;
    return;
  }
  ASSERT_TRUE(reference_read) << "accepted what jsoncpp refuses: " << text;
  EXPECT_EQ("", Difference(quick, reference, "document")) << "for: " << text;
}

// StringToJson gives the reference document, unless its checks, stricter than jsoncpp's
// reader (integers past 64 bits, for one), refuse the text; JsonWrapperTest checks those
// and their messages.
void ExpectStringToJsonAgrees(const std::string& text, const Json::Value& reference) {
  try {
    EXPECT_EQ("", Difference(JsonWrapper::StringToJson(text), reference, "document"));
  } catch (const ZANT::Exceptions::Exception& refused) {
    EXPECT_EQ(nullptr, std::strstr(refused.what(), "Syntax error")) << refused.what();
  }
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(FastJsonReader, ReadsWhatJsoncppReadsTheSame) {
  const std::vector<std::string> texts = {
      "{}", "[]", "null", "true", "false", "0", "\"\"", "{\"\":\"\"}",
      R"({"spill_number": 7, "daq_event_type": "physics_event", "daq_data": {"trigger":
          [{"V1290": [{"part_event_number": 0, "channel": 3, "detector": "tof1"}]}, null]}})",
      " \t\r\n{ \"a\" : [ 1 , 2 , { } , [ ] ] , \"b\" : null }\n ",
      R"({"b": 1, "a": 2, "c": {"z": [], "y": {}}, "aa": [[[]]]})",
      // Integers on each side of the int, int64 and uint64 bounds.
      "[0, -0, 1, -1, 2147483647, 2147483648, -2147483648, -2147483649]",
      "[9223372036854775807, 9223372036854775808, -9223372036854775808]",
      "[18446744073709551615, -18446744073709551615.5, 1e2]",
      // Real numbers, among them the edges of the double range.
      "[1.5, -0.0, 0.0, 5.0, 1e3, 1E3, 1e+3, 1e-3, -1.25e-7, 0.1, 0.30000000000000004]",
      "[1.7976931348623157e308, 1.7976931348623158e308, 1e308, -1e308, 8.98846567431158e307]",
      "[4.9e-324, 2.5e-324, 2e-324, 1e-400, 2.2250738585072011e-308, 2.2250738585072014e-308]",
      "[3.14159265358979323846264338327950288419716939937510582097494459230781640628620899]",
      "[1234567890123456789012345678901234567890123456789012345678901234567890.5e-40]",
      // Strings: every escape, code points of one to four UTF-8 bytes, and a NUL.
      R"(["\"", "\\", "\/", "\b", "\f", "\n", "\r", "\t", "\u0041", "\u00e9", "\u20ac"])",
      R"(["\ud83d\ude00", "a\u0000b", "\u0000", "caf\u00e9 \u00fcn\u00efcode"])",
      "[\"caf\xc3\xa9\", \"\xe2\x82\xac\", \"\xf0\x9f\x98\x80\"]",
      R"({"a\u0000b": 1, "a": 2, "\u00e9": 3, "\"": 4, "": 5})",
      Nested(JsonWrapper::kMaxNesting),
      "[" + Nested(JsonWrapper::kMaxNesting - 1) + ", 1]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    Json::Value quick, reference;
    ASSERT_TRUE(ReferenceRead(text, &reference));
    ASSERT_TRUE(FastJsonReader::Parse(text, &quick)) << "the quick road gave up";
    EXPECT_EQ("", Difference(quick, reference, "document"));
    ExpectStringToJsonAgrees(text, reference);
  }
}

// These it gives up: errors of every kind, and the forms that jsoncpp's reader reads more
// laxly than JSON allows, which StringToJson refuses.
TEST(FastJsonReader, GivesUpWhatItDoesNotTakeOnItsOwn) {
  const std::vector<std::string> texts = {
      "", "   ", "{", "}", "[1,]", "{\"a\":1,}", "[,1]", "{a: 1}", "{'a': 1}", "\"open",
      "{} x", "{}{}", "[1] 2", "{\"a\": 1, \"a\": 2}", "{\"a\": {\"b\": 1, \"b\": 1}}",
      "[NaN]", "[Infinity]", "[-Infinity]", "[1e309]", "[-1e309]", "[1e99999]", "{} // c", "/* c */ {}", "{\"a\": 1 /* c */}",
      "[01]", "[-01]", "[1.]", "[1.e5]", "[.5]", "[+1]", "[1e]", "[1e+]", "[-]", "[0x10]",
      "[\"\\x\"]", "[\"\\u12\"]", "[\"\\ud83d\"]", "[\"tab\there\"]", "[\"line\nbreak\"]",
      "\xef\xbb\xbf{}", "[tru]", "[nul]", "[True]",
      std::string("{}\0", 3), std::string("[\"a\0b\"]", 7), std::string("{\0}", 3),
      Nested(JsonWrapper::kMaxNesting + 1),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    Json::Value quick(Json::objectValue);
    EXPECT_FALSE(FastJsonReader::Parse(text, &quick));
    EXPECT_TRUE(quick.isNull());
    Json::Value reference;
    if (ReferenceRead(text, &reference)) {
      ExpectStringToJsonAgrees(text, reference);
    } else {
      EXPECT_THROW(JsonWrapper::StringToJson(text), ZANT::Exceptions::Exception);
    }
  }
}

// The reader is StringToJson's only reading of text, so it must give up the texts that
// jsoncpp's reader takes as they come, and StringToJson must name their fault: strings
// that are not UTF-8 once decoded, and integers that 64 bits cannot hold.
TEST(FastJsonReader, GivesUpWhatStringToJsonsLexicalChecksRefuse) {
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"[\"\xff\"]", "invalid UTF-8 in a string (byte 0xff)"},
      {"{\"caf\xc3\": 1}", "invalid UTF-8 in a string (byte 0xc3)"},
      {"[\"\xc0\x80\"]", "invalid UTF-8 in a string (byte 0xc0)"},
      {"[\"\xed\xa0\x80\"]", "invalid UTF-8 in a string (byte 0xed)"},
      {"[\"\xf4\x90\x80\x80\"]", "invalid UTF-8 in a string (byte 0xf4)"},
      {"[\"\xe2\x82\"]", "invalid UTF-8 in a string (byte 0xe2)"},
      {"[\"a\\udc00\"]", "unpaired surrogate in a string"},
      {"{\"\\udfff\": 1}", "unpaired surrogate in a string"},
      {"[\"\\u00e9\\udc00\"]", "unpaired surrogate in a string"},
      {"[-9223372036854775809]", "integer -9223372036854775809 does not fit in 64 bits"},
      {"[18446744073709551616]", "integer 18446744073709551616 does not fit in 64 bits"},
      {"{\"a\": [99999999999999999999]}", "integer 99999999999999999999 does not fit in 64 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json::Value quick;
    EXPECT_FALSE(FastJsonReader::Parse(c.text, &quick));
    EXPECT_TRUE(quick.isNull());
    try {
      JsonWrapper::StringToJson(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ZANT::Exceptions::Exception& refused) {
      EXPECT_NE(std::string::npos, refused.GetMessage().find(": " + c.problem))
          << refused.GetMessage();
    }
  }
}

// Random documents, written compactly and with white space, and one-byte changes of them:
// whatever the reader accepts, jsoncpp's reader reads the same. The generator is
// seeded, so every run checks the same texts.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : _random(seed) {}

  std::string Document() {
    std::string text;
    Value(0, &text);
    return text;
  }

  std::string Mutate(std::string text) {
    static const char kBytes[] = "{}[]\",:\\-+.eE0123456789 \t\nabtfnrux/\x01\x80\xc3\xff";
    if (text.empty()) return text;
    const size_t at = Pick(text.size());
    const char byte = kBytes[Pick(sizeof kBytes - 1)];
    switch (Pick(3)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, byte); break;
      default: text[at] = byte; break;
    }
    return text;
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_random); }

  void Space(std::string* text) {
    static const char* const kSpaces[] = {"", "", "", " ", "\n", " \t", "\r\n  "};
    text->append(kSpaces[Pick(7)]);
  }

  void Number(std::string* text) {
    static const char* const kFixed[] = {
        "0", "-0", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1e309",
        "-1e309", "4.9e-324", "2e-324", "1e-400", "0.1", "2147483648", "-2147483649", "5.0",
        "1E+2", "1.7976931348623157e308", "1.7976931348623159e308"};
    switch (Pick(4)) {
      case 0:
        text->append(kFixed[Pick(sizeof kFixed / sizeof *kFixed)]);
        return;
      case 1:
        text->append(std::to_string(static_cast<int64_t>(_random()) - (1LL << 31)));
        return;
      case 2: {
        const double value = std::ldexp(static_cast<double>(_random()) - 2147483648.0,
                                        static_cast<int>(Pick(200)) - 100);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, Pick(2) ? "%.17g" : "%.6e", value);
        text->append(buffer);
        return;
      }
      default: {
        if (Pick(2)) text->push_back('-');
        text->push_back(static_cast<char>('1' + Pick(9)));
        const size_t digits = Pick(25);
        for (size_t i = 0; i < digits; ++i) text->push_back(static_cast<char>('0' + Pick(10)));
        if (Pick(2)) {
          text->push_back('.');
          for (size_t i = 0, n = 1 + Pick(20); i < n; ++i) {
            text->push_back(static_cast<char>('0' + Pick(10)));
          }
        }
        if (Pick(3) == 0) {
          text->append(Pick(2) ? "e" : "E");
          if (Pick(2)) text->push_back(Pick(2) ? '-' : '+');
          text->append(std::to_string(Pick(400)));
        }
      }
    }
  }

  void String(std::string* text) {
    static const char* const kPieces[] = {
        "a", "part_event_number", "tof1", " ", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n",
        "\\r", "\\t", "\\u0041", "\\u00e9", "\\u20ac", "\\ud83d\\ude00", "\\u0000",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "x", "y", "z"};
    text->push_back('"');
    for (size_t i = 0, n = Pick(6); i < n; ++i) {
      text->append(kPieces[Pick(sizeof kPieces / sizeof *kPieces)]);
    }
    text->push_back('"');
  }

  void Value(int depth, std::string* text) {
    Space(text);
    const size_t kind = depth > 6 ? 2 + Pick(5) : Pick(7);
    switch (kind) {
      case 0: {
        text->push_back('{');
        const size_t n = Pick(5);
        for (size_t i = 0; i < n; ++i) {
          if (i) text->push_back(',');
          Space(text);
          String(text);
          Space(text);
          text->push_back(':');
          Value(depth + 1, text);
        }
        Space(text);
        text->push_back('}');
        break;
      }
      case 1: {
        text->push_back('[');
        const size_t n = Pick(5);
        for (size_t i = 0; i < n; ++i) {
          if (i) text->push_back(',');
          Value(depth + 1, text);
        }
        Space(text);
        text->push_back(']');
        break;
      }
      case 2: case 3: Number(text); break;
      case 4: String(text); break;
      case 5: text->append(Pick(2) ? "true" : "false"); break;
      default: text->append("null"); break;
    }
    Space(text);
  }

  std::mt19937 _random;
};

TEST(FastJsonReader, AgreesWithJsoncppOnRandomTexts) {
  TextMaker maker(20261220);
  int taken = 0, documents = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = maker.Document();
    Json::Value quick, reference;
    const bool reference_read = ReferenceRead(text, &reference);
    if (reference_read) {
      ++documents;
      if (FastJsonReader::Parse(text, &quick)) ++taken;
    }
    ExpectSameOrGivenUp(text);
    for (int m = 0; m < 4; ++m) ExpectSameOrGivenUp(maker.Mutate(text));
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  // The generated documents are plain JSON, which the reader should nearly always
  // take (it leaves only duplicate keys, which the generator makes now and then).
  EXPECT_GT(documents, 2500);
  EXPECT_GT(taken, documents * 9 / 10);
}

}  // namespace
