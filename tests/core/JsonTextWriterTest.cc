// The JSON text writer, value by value, in the bytes of Python's json.dumps with sorted keys
// and no spaces. Strings and trees against jsoncpp's StreamWriter (one line, the builder's
// defaults), whose escapes and key order are Python's but for DEL, which jsoncpp leaves as
// it is; integers against jsoncpp; doubles against Python's repr, and read back by jsoncpp
// to the same bits. tests/python/test_text_as_python_json.py holds the writer against
// Python's json module itself.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "core/services/JsonTextWriter.hh"
#include "core/services/JsonWrapper.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

using testing_json::Text;

std::string Written(const Json::Value& value) {
  std::string text;
  JsonTextWriter(&text).WriteValue(value);
  return text;
}

// Prints the bytes of a string so that a failure shows what was written.
std::string Bytes(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char byte : bytes) {
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0xF];
    shown += ' ';
  }
  return shown;
}

// jsoncpp's text of a value with DEL escaped as Python's json escapes it. jsoncpp writes
// a DEL byte as it is and no other byte as DEL, so this is the text Python writes for
// every well-formed string, and jsoncpp's reading of bytes that are not UTF-8 otherwise.
std::string JsoncppTextWithDelEscaped(const Json::Value& value) {
  std::string text;
  for (const char byte : Text(value)) {
    if (byte == '\x7f') {
      text += "\\u007f";
    } else {
      text += byte;
    }
  }
  return text;
}

void ExpectAsJsoncppWithDelEscaped(const Json::Value& value) {
  EXPECT_EQ(JsoncppTextWithDelEscaped(value), Written(value));
}

void ExpectStringAsJsoncppWithDelEscaped(const std::string& bytes) {
  SCOPED_TRACE("bytes " + Bytes(bytes));
  ExpectAsJsoncppWithDelEscaped(Json::Value(bytes));
  // As a member's name too.
  Json::Value object(Json::objectValue);
  object[bytes] = 1;
  ExpectAsJsoncppWithDelEscaped(object);
}

TEST(JsonTextWriter, WritesEveryByteAndEveryPairOfBytesAsJsoncppWithDelEscaped) {
  for (int first = 0; first < 256; ++first) {
    ExpectStringAsJsoncppWithDelEscaped(std::string(1, static_cast<char>(first)));
    for (int second = 0; second < 256; ++second) {
      const std::string pair{static_cast<char>(first), static_cast<char>(second)};
      const std::string text = Written(Json::Value(pair));
      ASSERT_EQ(JsoncppTextWithDelEscaped(Json::Value(pair)), text) << "bytes " << Bytes(pair);
    }
  }
}

// UTF-8 well and badly formed: cut short, overlong, surrogates, beyond U+10FFFF, stray
// continuation bytes, leads that never start a character, at the end and amid ASCII.
TEST(JsonTextWriter, WritesUtf8WellAndBadlyFormedAsJsoncppWithDelEscaped) {
  const std::vector<std::string> cases = {
      "", "plain ascii", "caf\xc3\xa9", "\xe2\x80\xa8 and \xe2\x80\xa9", "\xef\xbf\xbf",
      "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf7\xbf\xbf\xbf",
      "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80", "\xfe\xff", "\xc0\x80", "\xc1\xbf",
      "\xe0\x80\x80", "\xf0\x80\x80\x80", "\xed\xa0\x80", "\xed\xbf\xbf", "\xed\xa0\x80\xed\xb0\x80",
      "\x80", "\xbf\x41", "A\x80", "\xc3", "\xe2\x80", "\xf0\x9f\x98", "x\xf0\x9f", "\xc3(",
      "\xe2(\xa1", "quote \" backslash \\ slash / del \x7f", std::string("nul\0in\0side", 11),
      std::string("\0", 1)};
  for (const std::string& bytes : cases) ExpectStringAsJsoncppWithDelEscaped(bytes);

  std::string every_control_byte;
  for (int byte = 0; byte < 0x20; ++byte) every_control_byte += static_cast<char>(byte);
  ExpectStringAsJsoncppWithDelEscaped(every_control_byte + "\x7f");
}

TEST(JsonTextWriter, WritesRandomStringsOfAwkwardBytesAsJsoncppWithDelEscaped) {
  // Bytes that start, continue or break UTF-8, and the ones jsoncpp escapes.
  const std::string alphabet("\x00\x01\x1f\"\\/a\x7f\x80\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xe2\xed"
                             "\xef\xf0\xf4\xf5\xf7\xf8\xff",
                             25);
  std::mt19937 random(20261221);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 9, '\0');
    for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
    const std::string text = Written(Json::Value(bytes));
    ASSERT_EQ(JsoncppTextWithDelEscaped(Json::Value(bytes)), text) << "bytes " << Bytes(bytes);
  }
}

// What Python's json.dumps writes for these strings (ensure_ascii): lowercase hex, a
// surrogate pair beyond U+FFFF, DEL escaped, '/' as it is.
TEST(JsonTextWriter, EscapesStringsAsPythonsJson) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"\x7f", R"("\u007f")"},
      {"a\x7f" "b\x7f", R"("a\u007fb\u007f")"},
      {"/", R"("/")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {" ~", R"(" ~")"},
      {"\xc2\x80\xc3\xbf", R"("\u0080\u00ff")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {"\xe2\x80\xa8\xef\xbf\xbd\xef\xbf\xbf", R"("\u2028\ufffd\uffff")"},
      {"\xf0\x90\x80\x80", R"("\ud800\udc00")"},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bytes " + Bytes(c.bytes));
    EXPECT_EQ(c.text, Written(Json::Value(c.bytes)));
  }
}

TEST(JsonTextWriter, WritesIntegersAtTheEdgesAsJsoncppAndPython) {
  struct Case {
    Json::Value value;
    const char* text;
  };
  const Case cases[] = {
      {Json::Value(0), "0"},
      {Json::Value(-1), "-1"},
      {Json::Value(std::numeric_limits<int>::min()), "-2147483648"},
      {Json::Value(std::numeric_limits<int>::max()), "2147483647"},
      {Json::Value(Json::Int64(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808"},
      {Json::Value(Json::Int64(std::numeric_limits<std::int64_t>::max())), "9223372036854775807"},
      {Json::Value(0u), "0"},
      {Json::Value(5u), "5"},
      {Json::Value(Json::UInt64(std::numeric_limits<std::uint64_t>::max())),
       "18446744073709551615"},
      {Json::Value(true), "true"},
      {Json::Value(false), "false"},
      {Json::Value(), "null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, Written(c.value));
    EXPECT_EQ(Text(c.value), Written(c.value));
  }
}

// Python's repr of each double, from Python itself: the boundaries of the fixed form
// (1e-4 and 1e16 and their neighbours), integral values, denormals and the extremes.
TEST(JsonTextWriter, WritesDoublesAsPythonsRepr) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {2.225073858507201e-308, "2.225073858507201e-308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {1e-310, "1e-310"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {std::nextafter(1e16, 0.0), "9999999999999998.0"},
      {1e-4, "0.0001"},
      {std::nextafter(1e-4, 0.0), "9.999999999999999e-05"},
      {1e-5, "1e-05"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.0 / 3, "-0.6666666666666666"},
      {9007199254740992.0, "9007199254740992.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1e22, "1e+22"},
      {1e23, "1e+23"},
      {1.5e300, "1.5e+300"},
      {100.0, "100.0"},
      {3.0, "3.0"},
      {-7.0, "-7.0"},
      {0.5, "0.5"},
      {123456.789, "123456.789"},
      {1e17, "1e+17"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {2.5e-300, "2.5e-300"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.00012345678901234567, "0.00012345678901234567"},
      {-1e308, "-1e+308"},
      {1e100, "1e+100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, Written(Json::Value(c.value)));
  }
}

// Strict JSON holds neither: they are written as Python writes them, and the framework's
// reading of its own text takes them back (the records hold what they keep as text).
TEST(JsonTextWriter, WritesInfinitiesAndNanAsPythonAndReadsThemBack) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ("Infinity", Written(Json::Value(kInfinity)));
  EXPECT_EQ("-Infinity", Written(Json::Value(-kInfinity)));
  EXPECT_EQ("NaN", Written(Json::Value(kNan)));
  EXPECT_EQ("NaN", Written(Json::Value(-kNan)));
  const Json::Value read = JsonWrapper::WrittenTextToJson("[Infinity,-Infinity,NaN]");
  EXPECT_EQ(kInfinity, read[0].asDouble());
  EXPECT_EQ(-kInfinity, read[1].asDouble());
  EXPECT_TRUE(std::isnan(read[2].asDouble()));
  EXPECT_ANY_THROW(JsonWrapper::StringToJson("[Infinity]"));
}

std::uint64_t BitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The number of significant digits of a written double: those of its mantissa, without
// the zeros that only place the decimal point.
int SignificantDigits(const std::string& text) {
  std::string digits;
  for (const char byte : text.substr(0, text.find('e'))) {
    if (byte >= '0' && byte <= '9') digits += byte;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  const std::size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

// Checks what the writer wrote for `value`: jsoncpp's strict reader and the framework's
// reader both read it back as the same bits, and no decimal of fewer significant digits
// would: the one nearest the value, with one digit less, reads (through strtod, which
// takes a number beyond the range of a double too) as another double.
class ReadBackCheck {
 public:
  ReadBackCheck() : jsoncpp_(JsonWrapper::NewStrictJsoncppReader()) {}

  void Check(double value) {
    const std::string text = Written(Json::Value(value));
    Json::Value by_jsoncpp;
    std::string errors;
    ASSERT_TRUE(jsoncpp_->parse(text.data(), text.data() + text.size(), &by_jsoncpp, &errors))
        << text << ": " << errors;
    ASSERT_TRUE(by_jsoncpp.isDouble()) << text;
    ASSERT_EQ(BitsOf(value), BitsOf(by_jsoncpp.asDouble())) << text;
    ASSERT_EQ(BitsOf(value), BitsOf(JsonWrapper::StringToJson(text).asDouble())) << text;

    const int digits = SignificantDigits(text);
    if (digits == 1) return;
    char fewer[40];
    const char* end = std::to_chars(fewer, fewer + sizeof fewer, value,
                                    std::chars_format::scientific, digits - 2)
                          .ptr;
    const std::string shorter(fewer, static_cast<std::size_t>(end - fewer));
    ASSERT_NE(BitsOf(value), BitsOf(std::strtod(shorter.c_str(), nullptr)))
        << text << " is not the shortest: " << shorter << " reads back as the same double";
  }

  // Text written before the shortest form ("%.17g", jsoncpp's) reads back as the same
  // double: only the digits differ.
  void CheckEarlierForm(double value) {
    char digits[40];
    const char* end = std::to_chars(digits, digits + sizeof digits, value,
                                    std::chars_format::general, 17)
                          .ptr;
    std::string earlier(digits, static_cast<std::size_t>(end - digits));
    if (earlier.find_first_of(".e") == std::string::npos) earlier += ".0";
    ASSERT_EQ(BitsOf(value), BitsOf(JsonWrapper::StringToJson(earlier).asDouble())) << earlier;
  }

 private:
  std::unique_ptr<Json::CharReader> jsoncpp_;
};

// Each double of a sweep, written and read back; its earlier 17-digit form read back too.
TEST(JsonTextWriter, WritesTheShortestDigitsThatReadBackAsTheSameDouble) {
  ReadBackCheck check;
  // Every power of ten a double comes near and every power of two, with their
  // neighbours: where the digits and the form change.
  std::vector<double> boundaries = {0.0, -0.0, std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::denorm_min()};
  for (int exponent = -323; exponent <= 308; ++exponent) {
    // strtod, not stod, which throws for a denormal.
    boundaries.push_back(std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr));
  }
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    boundaries.push_back(std::ldexp(1.0, exponent));
  }
  for (const double boundary : std::vector<double>(boundaries)) {
    boundaries.push_back(std::nextafter(boundary, 0.0));
    boundaries.push_back(std::nextafter(boundary, std::numeric_limits<double>::infinity()));
  }
  for (const double value : boundaries) {
    if (!std::isfinite(value)) continue;  // beyond DBL_MAX
    check.Check(value);
    check.Check(-value);
    check.CheckEarlierForm(value);
    if (HasFatalFailure()) return;
  }

  // Random bit patterns: every exponent, denormals, both signs.
  std::mt19937_64 random(7);
  for (int round = 0; round < 200000; ++round) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    check.Check(value);
    check.CheckEarlierForm(value);
    if (HasFatalFailure()) return;
  }
}

TEST(JsonTextWriter, WritesTreesAsJsoncpp) {
  const char* const cases[] = {
      "{}", "[]", "[[]]", "[{}]", "{\"\":{}}", "[null,true,false,0,-0,0.0,\"\"]",
      "{\"b\":1,\"a\":2,\"B\":3,\"ab\":4,\"a\\u0000\":5,\"\\u00e9\":6,\"\\u007f\":7}",
      "{\"a\":[1,[2,[3,{\"c\":{\"d\":[]}}]]],\"z\":{\"y\":\"x\"}}"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ExpectAsJsoncppWithDelEscaped(JsonWrapper::StringToJson(text));
  }

  // As deep as the reader allows.
  std::string deep;
  for (int level = 0; level < JsonWrapper::kMaxNesting; ++level) deep += level % 2 ? "[" : "{\"k\":";
  deep += "1";
  for (int level = JsonWrapper::kMaxNesting - 1; level >= 0; --level) deep += level % 2 ? "]" : "}";
  ExpectAsJsoncppWithDelEscaped(JsonWrapper::StringToJson(deep));
}

// Shapes only code gives: an array entry set past the end leaves null entries before it.
TEST(JsonTextWriter, WritesTheUnsetEntriesOfAnArrayAsNull) {
  Json::Value array(Json::arrayValue);
  array[2] = "c";
  array[5] = 5;
  EXPECT_EQ("[null,null,\"c\",null,null,5]", Written(array));
  ExpectAsJsoncppWithDelEscaped(array);
}

// Departure from jsoncpp: a document built in code may carry comments, which jsoncpp would
// write into the text (a "//" one swallowing the rest of the line). They are left out, and
// the text is what jsoncpp writes with comments off, which the strict reader accepts.
TEST(JsonTextWriter, LeavesOutComments) {
  Json::Value document = JsonWrapper::StringToJson(R"({"a":1,"b":[2,3],"c":{"d":4}})");
  document.setComment(std::string("// on the document"), Json::commentBefore);
  document["a"].setComment(std::string("// before a"), Json::commentBefore);
  document["b"][0].setComment(std::string("/* after 2 */"), Json::commentAfterOnSameLine);
  document["c"].setComment(std::string("/* after c */"), Json::commentAfter);
  ASSERT_NE(std::string::npos, Text(document).find("//")) << "jsoncpp writes comments";

  Json::StreamWriterBuilder no_comments;
  no_comments["indentation"] = "";
  no_comments["commentStyle"] = "None";
  const std::string text = Written(document);
  EXPECT_EQ(Json::writeString(no_comments, document), text);
  EXPECT_EQ(R"({"a":1,"b":[2,3],"c":{"d":4}})", text);
  EXPECT_EQ(document, JsonWrapper::StringToJson(text));
}

TEST(JsonTextWriter, AppendsToWhatTheTextHeld) {
  std::string text = "before ";
  JsonTextWriter writer(&text);
  writer.Put('[');
  writer.WriteInt(-12);
  writer.Put(',');
  writer.WriteUInt(12);
  writer.Put(',');
  writer.WriteDouble(0.25);
  writer.Put(',');
  writer.WriteBool(false);
  writer.Put(',');
  writer.WriteNull();
  writer.Put(',');
  writer.WriteString("\xc3\xa9");
  writer.Put(',');
  writer.Put('{');
  writer.WriteKey("k");
  writer.WriteValue(Json::Value(Json::arrayValue));
  writer.Put('}');
  writer.Put(']');
  EXPECT_EQ("before [-12,12,0.25,false,null,\"\\u00e9\",{\"k\":[]}]", text);
}

}  // namespace
}  // namespace ZANT
