// The JSON text writer against jsoncpp's StreamWriter (one line, the builder's defaults),
// value by value: the same bytes for every string, number and tree.
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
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

void ExpectAsJsoncpp(const Json::Value& value) {
  EXPECT_EQ(Text(value), Written(value));
}

void ExpectStringAsJsoncpp(const std::string& bytes) {
  SCOPED_TRACE("bytes " + Bytes(bytes));
  ExpectAsJsoncpp(Json::Value(bytes));
  // As a member's name too.
  Json::Value object(Json::objectValue);
  object[bytes] = 1;
  ExpectAsJsoncpp(object);
}

TEST(JsonTextWriter, WritesEveryByteAndEveryPairOfBytesAsJsoncpp) {
  for (int first = 0; first < 256; ++first) {
    ExpectStringAsJsoncpp(std::string(1, static_cast<char>(first)));
    for (int second = 0; second < 256; ++second) {
      const std::string pair{static_cast<char>(first), static_cast<char>(second)};
      const std::string text = Written(Json::Value(pair));
      ASSERT_EQ(Text(Json::Value(pair)), text) << "bytes " << Bytes(pair);
    }
  }
}

// UTF-8 well and badly formed: cut short, overlong, surrogates, beyond U+10FFFF, stray
// continuation bytes, leads that never start a character, at the end and amid ASCII.
TEST(JsonTextWriter, WritesUtf8WellAndBadlyFormedAsJsoncpp) {
  const std::vector<std::string> cases = {
      "", "plain ascii", "caf\xc3\xa9", "\xe2\x80\xa8 and \xe2\x80\xa9", "\xef\xbf\xbf",
      "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf7\xbf\xbf\xbf",
      "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80", "\xfe\xff", "\xc0\x80", "\xc1\xbf",
      "\xe0\x80\x80", "\xf0\x80\x80\x80", "\xed\xa0\x80", "\xed\xbf\xbf", "\xed\xa0\x80\xed\xb0\x80",
      "\x80", "\xbf\x41", "A\x80", "\xc3", "\xe2\x80", "\xf0\x9f\x98", "x\xf0\x9f", "\xc3(",
      "\xe2(\xa1", "quote \" backslash \\ slash / del \x7f", std::string("nul\0in\0side", 11),
      std::string("\0", 1)};
  for (const std::string& bytes : cases) ExpectStringAsJsoncpp(bytes);

  std::string every_control_byte;
  for (int byte = 0; byte < 0x20; ++byte) every_control_byte += static_cast<char>(byte);
  ExpectStringAsJsoncpp(every_control_byte + "\x7f");
}

TEST(JsonTextWriter, WritesRandomStringsOfAwkwardBytesAsJsoncpp) {
  // Bytes that start, continue or break UTF-8, and the ones jsoncpp escapes.
  const std::string alphabet("\x00\x01\x1f\"\\/a\x7f\x80\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xe2\xed"
                             "\xef\xf0\xf4\xf5\xf7\xf8\xff",
                             25);
  std::mt19937 random(20261221);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 9, '\0');
    for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
    const std::string text = Written(Json::Value(bytes));
    ASSERT_EQ(Text(Json::Value(bytes)), text) << "bytes " << Bytes(bytes);
  }
}

TEST(JsonTextWriter, WritesNumbersAtTheEdgesAsJsoncpp) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  const std::vector<Json::Value> cases = {
      Json::Value(0), Json::Value(-1), Json::Value(std::numeric_limits<int>::min()),
      Json::Value(std::numeric_limits<int>::max()),
      Json::Value(Json::Int64(std::numeric_limits<std::int64_t>::min())),
      Json::Value(Json::Int64(std::numeric_limits<std::int64_t>::max())),
      Json::Value(0u), Json::Value(5u),
      Json::Value(Json::UInt64(std::numeric_limits<std::uint64_t>::max())),
      Json::Value(0.0), Json::Value(-0.0), Json::Value(0.1), Json::Value(1.0 / 3),
      Json::Value(3.0), Json::Value(-7.0), Json::Value(1e15), Json::Value(1e16),
      Json::Value(1e17), Json::Value(9007199254740993.0), Json::Value(1e20),
      Json::Value(1e21), Json::Value(1e22), Json::Value(1e300), Json::Value(-1e308),
      Json::Value(std::numeric_limits<double>::max()), Json::Value(1e-5), Json::Value(1e-7),
      Json::Value(2.5e-300), Json::Value(std::numeric_limits<double>::min()),
      Json::Value(5e-324), Json::Value(-5e-324), Json::Value(123456.789),
      Json::Value(kInfinity), Json::Value(-kInfinity),
      Json::Value(std::numeric_limits<double>::quiet_NaN()), Json::Value(true),
      Json::Value(false), Json::Value()};
  for (const Json::Value& value : cases) {
    SCOPED_TRACE(value.type());
    ExpectAsJsoncpp(value);
  }
  std::mt19937_64 random(7);
  for (int round = 0; round < 5000; ++round) {
    const std::uint64_t bits = random();
    double number;
    std::memcpy(&number, &bits, sizeof number);
    ASSERT_EQ(Text(Json::Value(number)), Written(Json::Value(number))) << bits;
  }
}

TEST(JsonTextWriter, WritesTreesAsJsoncpp) {
  const char* const cases[] = {
      "{}", "[]", "[[]]", "[{}]", "{\"\":{}}", "[null,true,false,0,-0,0.0,\"\"]",
      "{\"b\":1,\"a\":2,\"B\":3,\"ab\":4,\"a\\u0000\":5,\"\\u00e9\":6,\"\\u007f\":7}",
      "{\"a\":[1,[2,[3,{\"c\":{\"d\":[]}}]]],\"z\":{\"y\":\"x\"}}"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ExpectAsJsoncpp(JsonWrapper::StringToJson(text));
  }

  // As deep as the reader allows.
  std::string deep;
  for (int level = 0; level < JsonWrapper::kMaxNesting; ++level) deep += level % 2 ? "[" : "{\"k\":";
  deep += "1";
  for (int level = JsonWrapper::kMaxNesting - 1; level >= 0; --level) deep += level % 2 ? "]" : "}";
  ExpectAsJsoncpp(JsonWrapper::StringToJson(deep));
}

// Shapes only code gives: an array entry set past the end leaves null entries before it.
TEST(JsonTextWriter, WritesTheUnsetEntriesOfAnArrayAsNull) {
  Json::Value array(Json::arrayValue);
  array[2] = "c";
  array[5] = 5;
  EXPECT_EQ("[null,null,\"c\",null,null,5]", Written(array));
  ExpectAsJsoncpp(array);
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
