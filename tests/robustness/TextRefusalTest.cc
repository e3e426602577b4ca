// The native text road (the factory's text-to-Data conversion) on the texts that the
// reader once let through and the writer then changed, or refused without saying why: the
// refusal names the place and the fault, and the texts at the edges of each rule are read
// as they were written.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>

#include "core/records/Data.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "pyedge/converter/ConverterFactory.hh"

namespace ZANT {
namespace {

// Both refusal tests build their expected message from this text, which stands between the prefix
// "JsonWrapper::StringToJson: " and the position that starts with "Line ".
const char kParse[] = "Failed to parse JSON: ";

// The text of the refusal of `text` by the road, or a note of what happened instead.
std::string Refusal(std::string text) {
  try {
    // The converter gets the address of the by-value parameter, so the caller's string cannot be
    // changed. The unique_ptr owns the result, so a text that is accepted after all is freed
    // before the note is returned.
    const std::unique_ptr<Data> data(ConverterFactory().convert<std::string, Data>(&text));
  } catch (const Exceptions::Exception& exc) {
    return exc.what();
  } catch (const std::exception& exc) {
    // The prefix keeps a foreign exception from passing: the tests want the refusal to start with
    // "JsonWrapper::StringToJson: ", and on failure they print what was thrown instead.
    return std::string("not our exception: ") + exc.what();
  }
  return "accepted";
}

TEST(TextRefusals, NameThePlaceAndTheFault) {
  // Columns count from 1 and point at the start of the faulty item. In {"a": "x\xff"} the opening
  // quote of the value is column 7, x is column 8 and the byte 0xff is column 9. A sequence cut
  // short is reported at its lead byte, not where it breaks off: \xe2\x82 before the quote gives
  // column 8 and byte 0xe2. After a newline the column starts again, so the name in the second
  // line begins at column 3, behind a space and a quote.
  const struct {
    const char* description;
    std::string text;
    std::string fault;  // the place and the reason
  } cases[] = {
      {"byte that starts no sequence", "{\"a\": \"x\xff\"}",
       "Line 1, Column 9: invalid UTF-8 in a string (byte 0xff)"},
      {"continuation byte alone", "{\"a\": \"\x80\"}",
       "Line 1, Column 8: invalid UTF-8 in a string (byte 0x80)"},
      {"sequence cut by the quote", "{\"a\": \"\xe2\x82\"}",
       "Column 8: invalid UTF-8 in a string (byte 0xe2)"},
      {"sequence cut by the end", "{\"a\": \"\xf0\x9f\x98",
       "Column 8: invalid UTF-8 in a string (byte 0xf0)"},
      {"overlong two bytes", "{\"a\": \"\xc1\xbf\"}", "invalid UTF-8 in a string (byte 0xc1)"},
      {"overlong three bytes", "{\"a\": \"\xe0\x9f\xbf\"}",
       "invalid UTF-8 in a string (byte 0xe0)"},
      {"overlong four bytes", "{\"a\": \"\xf0\x8f\xbf\xbf\"}",
       "invalid UTF-8 in a string (byte 0xf0)"},
      {"encoded surrogate", "{\"a\": \"\xed\xbf\xbf\"}", "invalid UTF-8 in a string (byte 0xed)"},
      {"past U+10FFFF", "{\"a\": \"\xf4\x90\x80\x80\"}", "invalid UTF-8 in a string (byte 0xf4)"},
      {"in a member name, on line 2", "{\n \"\xc3\x28\": 1}",
       "Line 2, Column 3: invalid UTF-8 in a string (byte 0xc3)"},
      {"low surrogate escape alone", R"({"a": "\uDC00"})",
       "Line 1, Column 8: unpaired surrogate in a string"},
      {"high surrogate escape alone", R"({"a": "\ud800x"})",
       "Line 1, Column 8: unpaired surrogate in a string"},
      {"two high surrogate escapes", R"({"a": "\ud800\ud800"})",
       "Line 1, Column 8: unpaired surrogate in a string"},
      {"raw tab", "{\"a\": \"\t\"}", "Line 1, Column 8: control character 0x09 in a string"},
      {"raw unit separator", "{\"a\": \"\x1f\"}", "control character 0x1f in a string"},
      {"NaN", "[1, NaN]", "Line 1, Column 5: NaN is not a JSON number"},
      {"Infinity", "{\"a\": Infinity}", "Line 1, Column 7: Infinity is not a JSON number"},
      {"-Infinity", "[-Infinity]", "Line 1, Column 2: -Infinity is not a JSON number"},
      {"2^64", "{\"n\": 18446744073709551616}",
       "Line 1, Column 7: integer 18446744073709551616 does not fit in 64 bits"},
      {"-2^63 - 1", "[-9223372036854775809]",
       "Line 1, Column 2: integer -9223372036854775809 does not fit in 64 bits"},
      {"a long integer, shown cut", "[" + std::string(60, '9') + "]",
       "integer " + std::string(40, '9') + "... does not fit in 64 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string refusal = Refusal(c.text);
    // A result of 0 from find means that the refusal begins with this text; finding it further on
    // would not do.
    EXPECT_EQ(0u, refusal.find(std::string("JsonWrapper::StringToJson: ") + kParse + "Line "))
        << refusal;
    // The fault is searched for as a substring, so a row may give line and column, the column
    // alone or just the reason.
    EXPECT_NE(std::string::npos, refusal.find(c.fault)) << refusal;
  }
}

// The member "a" of the one-member document in `text`, as read.
Json::Value MemberA(const std::string& text) { return JsonWrapper::StringToJson(text)["a"]; }

TEST(TextRefusals, TheEdgesOfEachRuleAreRead) {
  const struct {
    const char* description;
    std::string text;
    // Json::Value compares the type before the value, so a row also fixes the kind of number that
    // is read: 2^64 - 1 must come back as an unsigned integer, 1e30 as a real, and 1e-400 as the
    // real 0.0, not the integer 0.
    Json::Value a;
  } cases[] = {
      {"U+0080, U+07FF", "{\"a\": \"\xc2\x80\xdf\xbf\"}", Json::Value("\xc2\x80\xdf\xbf")},
      {"U+0800, U+FFFF", "{\"a\": \"\xe0\xa0\x80\xef\xbf\xbf\"}",
       Json::Value("\xe0\xa0\x80\xef\xbf\xbf")},
      {"U+D7FF, U+E000", "{\"a\": \"\xed\x9f\xbf\xee\x80\x80\"}",
       Json::Value("\xed\x9f\xbf\xee\x80\x80")},
      {"U+10000, U+10FFFF", "{\"a\": \"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"}",
       Json::Value("\xf0\x90\x80\x80\xf4\x8f\xbf\xbf")},
      {"escaped surrogate pair", R"({"a": "\ud83d\ude00"})", Json::Value("\xf0\x9f\x98\x80")},
      {"escaped control character", R"({"a": "\u0001\t"})", Json::Value("\x01\t")},
      {"DEL is no control character", "{\"a\": \"\x7f\"}", Json::Value("\x7f")},
      {"tokens inside a string", R"({"a": "NaN -Infinity 99999999999999999999 // /*"})",
       Json::Value("NaN -Infinity 99999999999999999999 // /*")},
      {"2^64 - 1", R"({"a": 18446744073709551615})",
       Json::Value(Json::UInt64(18446744073709551615ULL))},
      {"-2^63", R"({"a": -9223372036854775808})",
       Json::Value(Json::Int64(-9223372036854775807LL - 1))},
      {"a long fraction", R"({"a": 0.12345678901234567890123})",
       Json::Value(0.12345678901234567890123)},
      {"a long mantissa with an exponent", R"({"a": 123456789012345678901234e-10})",
       Json::Value(123456789012345678901234e-10)},
      {"a real past 64 bits", R"({"a": 1e30})", Json::Value(1e30)},
      {"the largest double", R"({"a": -1.7976931348623157e308})",
       Json::Value(-1.7976931348623157e308)},
      {"a real too small for a double is zero", R"({"a": 1e-400})", Json::Value(0.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.a, MemberA(c.text));
    // What was read is what is written and read again.
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the document on one line.
    builder["indentation"] = "";
    Json::Value document(Json::objectValue);
    // The text is read afresh here, so the reader's own value goes to the writer and not the
    // expected one from the table.
    document["a"] = MemberA(c.text);
    // The written digits must bring back the same double. For -1.7976931348623157e308 a shorter
    // form such as -1.8e308 would not even be read, since it is past the range.
    EXPECT_EQ(c.a, MemberA(Json::writeString(builder, document)));
  }
}

// The values lie past the largest double in different ways: a huge exponent, a long mantissa with
// a smaller exponent (17976931348623159e292 is 1.7976931348623159e308, just too large), and a
// mantissa below one (0.1e310 is 1e309). The whole message is compared, so the number must be
// quoted as it was written, with its sign and a capital E.
TEST(TextRefusals, ANumberTooLargeForADoubleIsNamedOutOfItsRange) {
  // Each as the second element of a list, and as a member's value on the second line.
  const char* const numbers[] = {"1e99999999999999999999999", "4674407e308", "-1e400", "2e308",
                                 "1.8e308", "-17976931348623159e292", "1E400", "0.1e310"};
  for (const char* number : numbers) {
    SCOPED_TRACE(number);
    const std::string fault =
        std::string("number ") + number +
        " is out of the range of a double (at most 1.7976931348623157e308 in magnitude)";
    // In {"a": [0, the bracket is column 7, the zero 8, the comma 9 and the space 10, so the
    // number starts at column 11.
    EXPECT_EQ(std::string("JsonWrapper::StringToJson: ") + kParse + "Line 1, Column 11: " + fault,
              Refusal(std::string("{\"a\": [0, ") + number + "]}"));
    // The second line starts with a space, so the name takes columns 2 to 4, the colon 5, a space
    // 6, and the number starts at column 7.
    EXPECT_EQ(std::string("JsonWrapper::StringToJson: ") + kParse + "Line 2, Column 7: " + fault,
              Refusal(std::string("{\"b\": 1,\n \"a\": ") + number + "}"));
  }
}

}  // namespace
}  // namespace ZANT
