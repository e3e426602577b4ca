// The strict JSON reader: what it accepts, what it refuses and how it says where.
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"

namespace ZANT {
namespace {

// The message of the refusal of a text, after checking it is the reader's, or a note.
std::string ParseError(const std::string& text) {
  // A non-void function cannot use gtest's ASSERT macros, so the checks inside are EXPECTs: a
  // wrong location or level is recorded as a failure and the message is still returned for the
  // caller to compare. Callers open a SCOPED_TRACE first where they loop over cases, which ties
  // such a failure to its text.
  try {
    JsonWrapper::StringToJson(text);
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ("JsonWrapper::StringToJson", exc.GetLocation());
    EXPECT_EQ(Exceptions::kRecoverable, exc.GetErrorLevel());
    return exc.GetMessage();
  } catch (const std::exception& exc) {
    // Handing back a text, where letting the exception out would end the test, keeps the remaining
    // cases of a table running. The prefix cannot match "Failed to parse JSON: ", so a caller that
    // looks for that still fails and shows what was thrown.
    return std::string("another exception: ") + exc.what();
  }
  // Reached only when nothing was thrown. No expected message contains this word, so a text
  // wrongly taken fails its comparison and the failure output says why.
  return "accepted";
}

// Builds an object of exactly one member. Calls nest: ObjectWith("a", ObjectWith("b", v)) is the
// value of {"a": {"b": v}}.
Json::Value ObjectWith(const char* key, const Json::Value& value) {
  Json::Value object(Json::objectValue);
  object[key] = value;
  return object;
}

TEST(JsonWrapper, ReadsValidDocuments) {
  // The expected array of the third case below, holding an integer, a double, a string with an
  // escaped quote, null and true in the order the text gives them.
  Json::Value list(Json::arrayValue);
  list.append(1);
  list.append(-2.5);
  list.append("x\"y");
  list.append(Json::Value());
  list.append(true);
  // The C++ type of each argument picks the jsoncpp type of the entry: ListOf(10, 0.0) holds an
  // integer and a double. That matters because jsoncpp's equality compares types before values.
  const auto ListOf = [](Json::Value first, Json::Value second) {
    Json::Value pair(Json::arrayValue);
    pair.append(first);
    pair.append(second);
    return pair;
  };
  const struct {
    const char* text;
    Json::Value expected;
  } cases[] = {
      {"{}", Json::Value(Json::objectValue)},
      {" [ ] ", Json::Value(Json::arrayValue)},
      {R"({"a": [1, -2.5, "x\"y", null, true]})", ObjectWith("a", list)},
      {"{\n  \"a\":\n  {\"b\": \"\\u00e9\"}\n}\n", ObjectWith("a", ObjectWith("b", "\xc3\xa9"))},
      {"42", Json::Value(42)},
      {"0", Json::Value(0)},
      {"-0.5", Json::Value(-0.5)},
      {"[10, 0e1]", ListOf(10, 0.0)},
      // The edges of JSON's number grammar.
      {"[-0, 0.0e-0]", ListOf(0, 0.0)},
      {"[1E+2, -0.5e10]", ListOf(100.0, -0.5e10)},
      {"\"text\"", Json::Value("text")},
      {R"({"spill_number": 9223372036854775807})",
       ObjectWith("spill_number", Json::Value(Json::Int64(9223372036854775807LL)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Since types are compared too, this also fixes which numbers are read as integers: "-0" must
    // come back as the integer 0, while "1E+2" must come back as the double 100.0, although it has
    // no fraction.
    EXPECT_EQ(c.expected, JsonWrapper::StringToJson(c.text));
  }
}

// Columns count from 1 and name where the faulty token starts. In {"a": 1, "a": 2} the second
// name's opening quote is the tenth character, hence column 10. A trailing comma is placed at the
// bracket after it: in [1, 2,] that is column 7, not 6. A text of three spaces fails at column 4,
// just past its end.
TEST(JsonWrapper, RefusesWhatStrictJsonDoesNotAllow) {
  const struct {
    // A std::string, not a char pointer, because some cases hold NUL bytes. Those are built with
    // an explicit length, which must count the NUL: {"a": 1} is 8 bytes, the NUL 1 and "garbage"
    // 7, so 16. A shorter count would quietly test another text.
    std::string text;
    std::string fragment;  // the place, and where it is ours to say, the reason
  } cases[] = {
      {"", "Line 1, Column 1"},
      {"   ", "Line 1, Column 4"},
      {"{} // a comment", "Line 1, Column 4: comments are not allowed"},
      {"/* a comment */ {}", "Line 1, Column 1: comments are not allowed"},
      {"{\"a\": 1 /* after a member */}", "Line 1, Column 9: comments are not allowed"},
      {"[1, // after an entry\n 2]", "Line 1, Column 5: comments are not allowed"},
      {"{\"a\": {\"b\": [1]} // nested\n}", "Line 1, Column 18: comments are not allowed"},
      {"{} trailing", "Line 1, Column 4: Extra non-whitespace"},
      {"{}{}", "Line 1, Column 3: Extra non-whitespace"},
      {"[1] 2", "Line 1, Column 5: Extra non-whitespace"},
      {R"({"a": 1, "a": 2})", "Line 1, Column 10: Duplicate key"},
      {"{\"a\": {\"b\": 1,\n \"b\": 1}}", "Line 2, Column 2: Duplicate key"},
      {"[NaN]", "Line 1, Column 2"},
      {"[Infinity]", "Line 1, Column 2"},
      {"[-Infinity]", "Line 1, Column 2"},
      {"[01]", "Line 1, Column 2: leading zeros are not allowed in a number"},
      {"{\"a\": -007.5}", "Line 1, Column 7: leading zeros are not allowed in a number"},
      // Numbers outside JSON's grammar; jsoncpp's reader takes the first six as numbers.
      {"[-]", "Line 1, Column 2: '-' is not a JSON number"},
      {"{\n  \"part_event_number\": -\n}", "Line 2, Column 24: '-' is not a JSON number"},
      {"[1.]", "Line 1, Column 2: '1.' is not a JSON number"},
      {"[0, -.5]", "Line 1, Column 5: '-.5' is not a JSON number"},
      {"[+1]", "Line 1, Column 2: '+1' is not a JSON number"},
      {"[1.e5]", "Line 1, Column 2: '1.e5' is not a JSON number"},
      {"-", "Line 1, Column 1: '-' is not a JSON number"},
      {"[.5]", "Line 1, Column 2: '.5' is not a JSON number"},
      {"[1e]", "Line 1, Column 2: '1e' is not a JSON number"},
      {"[1E+]", "Line 1, Column 2: '1E+' is not a JSON number"},
      {"[-0x1]", "Line 1, Column 2: '-0x1' is not a JSON number"},
      {"[1e5e5, 2]", "Line 1, Column 2: '1e5e5' is not a JSON number"},
      {"[1.2.3]", "Line 1, Column 2: '1.2.3' is not a JSON number"},
      {"[--1]", "Line 1, Column 2: '--1' is not a JSON number"},
      {"[-e5]", "Line 1, Column 2: '-e5' is not a JSON number"},
      {"[1-2]", "Line 1, Column 2: '1-2' is not a JSON number"},
      {"[-NaN]", "Line 1, Column 2: '-NaN' is not a JSON number"},
      {"[" + std::string(50, '1') + ".]",
       "Line 1, Column 2: '" + std::string(40, '1') + "...' is not a JSON number"},
      // A NUL byte ends jsoncpp's text: what follows it would be dropped unread.
      {std::string("{\"a\": 1}\0garbage", 16), "Line 1, Column 9: NUL byte outside a string"},
      {std::string("{}\0", 3), "Line 1, Column 3: NUL byte outside a string"},
      {std::string("\0{}", 3), "Line 1, Column 1: NUL byte outside a string"},
      {std::string("[1,\0 2]", 7), "Line 1, Column 4: NUL byte outside a string"},
      {"{'a': 1}", "Line 1, Column 2"},
      {"[1, 2,]", "Line 1, Column 7: trailing comma before ']'"},
      {R"({"a": 1,})", "Line 1, Column 9: trailing comma before '}'"},
      // jsoncpp's reader takes this comma for the end of an empty object.
      {"{\"\": 2,\n }", "Line 2, Column 2: trailing comma before '}'"},
      {"{\"a\": {\"\": {},}}", "Line 1, Column 15: trailing comma before '}'"},
      {"[, 1]", "Line 1, Column 2"},
      {"{a: 1}", "Line 1, Column 2"},
      {"\"unterminated", "Line 1, Column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = ParseError(c.text);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the message begins with this prefix.
    EXPECT_EQ(0u, message.rfind("Failed to parse JSON: ", 0)) << message;
    // The fragment may stand anywhere in the message, so cases that give only a place leave
    // jsoncpp's own wording free to differ.
    EXPECT_NE(std::string::npos, message.find(c.fragment)) << message;
  }
}

// Both comment openers occur inside the value, and the name holds an escaped slash, which is read
// as a plain one. A search for comments that did not keep track of strings would refuse this
// document.
TEST(JsonWrapper, ASlashInsideAStringIsNotAComment) {
  const Json::Value document =
      JsonWrapper::StringToJson(R"({"url": "http://x/*y*/", "a\/b": 1})");
  EXPECT_EQ("http://x/*y*/", document["url"].asString());
  EXPECT_EQ(1, document["a/b"].asInt());
}

// The column starts again at 1 after each newline. In the first case the third line is two spaces,
// the name in quotes, a colon and a space, which puts x at column 8.
TEST(JsonWrapper, AnErrorNamesItsLineAndColumn) {
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": x\n}", "Line 3, Column 8"},
      {"[1, 2] x", "Line 1, Column 8"},
      {"{\"a\": 1,\n\"a\": 2}", "Line 2, Column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = ParseError(c.text);
    EXPECT_NE(std::string::npos, message.find(c.where)) << message;
  }
}

// Once jsoncpp's reader stops at a fault it reads on from there and reports the rest of
// the value as more text after it; only the first fault is the text's.
TEST(JsonWrapper, AnErrorNamesTheFirstFaultOnly) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"a":1,"a":{}})", "Line 1, Column 8: Duplicate key: 'a'"},
      {R"({"a":1,"a":[2]})", "Line 1, Column 8: Duplicate key: 'a'"},
      {"{\"a\":{\"b\":1,\"b\":{\"c\":[]}},\"d\":2}", "Line 1, Column 13: Duplicate key: 'b'"},
      {"\xc2\xa0", "Line 1, Column 1: Syntax error: value, object or array expected."},
      {"[1 2]", "Line 1, Column 4: Missing ',' or ']' in array declaration"},
      {R"({"a" 1, "b": 2})", "Line 1, Column 6: Missing ':' after object member name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole message is compared, not a part of it, so a second fault appended after the first
    // would fail the case.
    EXPECT_EQ("Failed to parse JSON: " + c.message, ParseError(c.text));
  }
}

// A name met twice is the text's one fault, named alone, whatever its value holds and
// wherever the object goes on; the message stays one line whatever the name holds.
TEST(JsonWrapper, ADuplicateKeyIsTheOneFaultNamed) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"a":{},"a":{"b":1}})", "Line 1, Column 9: Duplicate key: 'a'"},
      {R"({"a":{"x":[1,{}]},"a":{"y":{"z":[]}},"b":2})", "Line 1, Column 19: Duplicate key: 'a'"},
      {"{\n\"a\": {},\n\"a\": {\n\"b\": 1\n}\n}", "Line 3, Column 1: Duplicate key: 'a'"},
      {R"({"a":1,"a":{"a":1,"a":2}})", "Line 1, Column 8: Duplicate key: 'a'"},
      {R"([{"a":[]},{"a":{"a":{}},"a":{}}])", "Line 1, Column 25: Duplicate key: 'a'"},
      {R"({"a":{"b":1},"a":{}} x)", "Line 1, Column 14: Duplicate key: 'a'"},
      // Whatever the duplicate's object goes on to hold, a fault of its own comes later.
      {R"({"a":1,"a":{"":1,}})", "Line 1, Column 8: Duplicate key: 'a'"},
      {R"({"a":{},"a":{"b":NaN}})", "Line 1, Column 9: Duplicate key: 'a'"},
      {R"({"a":{},"a":{"b":1 /* c */}})", "Line 1, Column 9: Duplicate key: 'a'"},
      {R"({"a\nb":{},"a\nb":{}})", "Line 1, Column 12: Duplicate key: 'a\\nb'"},
      {R"({"\u0001":{},"\u0001":{}})", "Line 1, Column 14: Duplicate key: '\\u0001'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The name is decoded before it is reported, then escaped again for the message. A name
    // holding a newline is therefore shown with a backslash and an n, and its column still counts
    // the characters of the source text: the second name of that case starts at column 12.
    EXPECT_EQ("Failed to parse JSON: " + c.message, ParseError(c.text));
  }
}

// The fault named is the first in the text, whichever kind comes later; the one exception
// is nesting past the limit, named before a fault of the structure that comes earlier.
TEST(JsonWrapper, TheFirstFaultOfTheTextIsNamed) {
  // One bracket more than the limit, so it is too deep by itself. After "[1, 2] ", whose array is
  // already closed, level 513 is the last bracket, at column 7 + 513 = 520. After [{"a" two levels
  // are still open, so the 511th bracket is level 513, at column 6 + 511 = 517. A bad number
  // before the brackets, as in [01, is still named first.
  const std::string deep(JsonWrapper::kMaxNesting + 1, '[');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[1 2, NaN]", "Line 1, Column 4: Missing ',' or ']' in array declaration"},
      {"{\"a\": 1 \"b\": \"\xff\"}", "Line 1, Column 9: Missing ',' or '}' in object declaration"},
      {"[\"\xff\", 01]", "Line 1, Column 3: invalid UTF-8 in a string (byte 0xff)"},
      {"[\"\t\xff\"]", "Line 1, Column 3: control character 0x09 in a string (it must be escaped)"},
      {"[\"\xff\t\"]", "Line 1, Column 3: invalid UTF-8 in a string (byte 0xff)"},
      {"[\"a\\q\xff\"]", "Line 1, Column 4: Bad escape sequence in string"},
      {"[\"\\\\\\\"\xff\"]", "Line 1, Column 7: invalid UTF-8 in a string (byte 0xff)"},
      {"[\"\\udc00\\q\"]", "Line 1, Column 3: unpaired surrogate in a string"},
      {"[\"\\u12x4\"]",
       "Line 1, Column 3: Bad unicode escape sequence in string: four digits expected."},
      {"{\"a\": \"b", "Line 1, Column 7: Missing '\"' at the end of a string"},
      {"[01, " + deep, "Line 1, Column 2: leading zeros are not allowed in a number"},
      {"[1, 2] " + deep, "Line 1, Column 520: nesting deeper than 512 levels"},
      {"[{\"a\" " + deep, "Line 1, Column 517: nesting deeper than 512 levels"},
      {std::string("[\"a\0b\"]", 7),
       "Line 1, Column 4: control character 0x00 in a string (it must be escaped)"},
      {"[1e400, 2e400]",
       "Line 1, Column 2: number 1e400 is out of the range of a double (at most "
       "1.7976931348623157e308 in magnitude)"},
      {"[" + std::string(400, '9') + "]",
       "Line 1, Column 2: integer " + std::string(40, '9') + "... does not fit in 64 bits"},
      {"[tru]", "Line 1, Column 2: Syntax error: value, object or array expected."},
  };
  for (const auto& c : cases) {
    // Some texts carry hundreds of brackets or digits; the trace shows just enough to tell the
    // cases apart.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ("Failed to parse JSON: " + c.message, ParseError(c.text));
  }
}

// The reader underneath refuses, as too big, a number whose exponent passes 308 less its
// fraction's digits or whose integer part passes 308 digits, whatever its value; one in
// range is read, every event before and after it once, and its faults are those of the text.
TEST(JsonWrapper, ANumberInRangeIsReadWhateverItsExponent) {
  // The integer part has 311 digits, past the 308 the underlying reader takes, yet the value is
  // 10^310 times 10^-300, which is 1e10.
  const std::string long_mantissa = "1" + std::string(310, '0') + "e-300";
  // The limit on the exponent shrinks with the fraction: 0.001e310 has three fraction digits, so
  // anything above 305 is too big for the underlying reader, though the value is only 1e307. The
  // last entry, 1e308, sits just inside the limit and takes the ordinary path.
  const struct {
    std::string number;
    double value;
  } numbers[] = {
      {"0e400", 0.0},      {"-0E999", -0.0},      {"0.001e310", 1e307},
      {"0.05e309", 5e307}, {long_mantissa, 1e10}, {"1e308", 1e308},
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.number.substr(0, 40));
    // The number under test is surrounded by other values, so that an entry lost or delivered
    // twice changes an array's size or a member and breaks the comparison. The string "0e400" must
    // stay a string although it looks like such a number, and 0e999 further on is a second number
    // of the same kind in one text.
    Json::Value expected(Json::objectValue);
    expected["b"].append(1);
    expected["b"].append("0e400");
    expected["a"] = n.value;
    expected["c"].append(0.0);
    expected["c"].append(Json::Value(Json::objectValue));
    expected["d"] = true;
    const std::string text =
        R"({"b": [1, "0e400"], "a": )" + n.number + R"(, "c": [0e999, {}], "d": true})";
    const Json::Value document = JsonWrapper::StringToJson(text);
    EXPECT_EQ(expected, document);
    // Equality cannot tell -0.0 from 0.0, so the sign of "-0E999" needs a check of its own.
    EXPECT_EQ(std::signbit(n.value), std::signbit(document["a"].asDouble()));
  }
  // Each text has an oversized exponent of value zero before its fault. The column must be that of
  // the original text: in [0e400, 1e999] the second number starts at column 9.
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {"[0e400, 1e999]", "Line 1, Column 9: number 1e999 is out of the range of a double"},
      {"[0e400, 1] x", "Line 1, Column 12: Extra non-whitespace after JSON value."},
      {R"({"a": 0e400, "a": 1})", "Line 1, Column 14: Duplicate key: 'a'"},
      {"[0e400, 01e400]", "Line 1, Column 9: leading zeros are not allowed in a number"},
      {"[0e400, \"\xff\"]", "Line 1, Column 10: invalid UTF-8 in a string (byte 0xff)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const std::string message = ParseError(c.text);
    // Only the start is compared, because the out-of-range message goes on to state the largest
    // double.
    EXPECT_EQ(0u, message.find("Failed to parse JSON: " + c.message)) << message;
  }
}

// Text of `depth` arrays or objects, one inside the other, around `inner`.
std::string Nested(int depth, bool objects, const std::string& inner) {
  // With objects, `inner` must be a JSON value, since it follows a colon; with arrays it may be
  // empty. Nested(2, true, "1") gives {"a":{"a":1}}, and a depth of 0 gives `inner` alone.
  std::string text;
  for (int i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += inner;
  for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

// Counts levels by following the first entry of an array or the member "a" of an object, the one
// path Nested builds. It is not the greatest depth of an arbitrary value. A scalar has depth 0.
int Depth(const Json::Value& value) {
  int depth = 0;
  const Json::Value* at = &value;
  while (at->isArray() || at->isObject()) {
    ++depth;
    // An empty array or object has been counted as a level but holds nothing to step into.
    if (at->empty()) break;
    at = at->isArray() ? &(*at)[0] : &(*at)["a"];
  }
  return depth;
}

TEST(JsonWrapper, NestingIsLimitedToMaxNestingLevels) {
  const int limit = JsonWrapper::kMaxNesting;
  const struct {
    const char* name;
    bool objects;
    const char* inner;  // what the innermost array or object holds
  } shapes[] = {
      {"empty arrays", false, ""},
      {"arrays around a number", false, "1"},
      {"objects around a string", true, "\"x\""},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // The object shape wraps its inner value in one more object, so Nested is asked for one level
    // less to land exactly on the limit. Arrays need no such correction.
    const std::string at_limit =
        shape.objects ? Nested(limit - 1, true, std::string("{\"a\":") + shape.inner + "}")
                      : Nested(limit, false, shape.inner);
    // Measuring the result, not just its acceptance, shows that the deepest allowed level survives
    // the reading.
    EXPECT_EQ(limit, Depth(JsonWrapper::StringToJson(at_limit)));

    const std::string past_limit =
        shape.objects ? Nested(limit, true, std::string("{\"a\":") + shape.inner + "}")
                      : Nested(limit + 1, false, shape.inner);
    const std::string message = ParseError(past_limit);
    EXPECT_NE(std::string::npos, message.find("nesting deeper than 512 levels")) << message;
    // The opening bracket of level 513 is named.
    const int column = shape.objects ? 5 * limit + 1 : limit + 1;
    EXPECT_NE(std::string::npos, message.find("Line 1, Column " + std::to_string(column)))
        << message;
  }
  // Depths far past the limit, where a recursive reader without a bound could exhaust the stack.
  // They must end in the same ordinary refusal.
  EXPECT_NE(std::string::npos,
            ParseError(Nested(100000, false, "")).find("nesting deeper than 512 levels"));
  EXPECT_NE(std::string::npos,
            ParseError(Nested(100000, true, "1")).find("nesting deeper than 512 levels"));
  // Never closed, and without the names an object needs: the nesting is still what gets reported,
  // ahead of the faulty structure.
  EXPECT_NE(std::string::npos,
            ParseError("[" + std::string(100000, '{')).find("nesting deeper than 512 levels"));
}

TEST(JsonWrapper, BracketsInsideStringsDoNotCountAsNesting) {
  // Twice the limit, so counting the brackets of even one of the two strings would refuse the
  // text.
  const std::string brackets(2 * JsonWrapper::kMaxNesting, '[');
  // Escapes are placed to mislead a scan for the closing quote. The name has an escaped quote
  // before its brackets; the value starts with an escaped backslash and has an escaped quote
  // followed by a brace near its end. Taking either escaped quote as the end of its string would
  // expose what follows as structure.
  const std::string text = "{\"k\\\"" + brackets + "\": \"\\\\" + brackets + "\\\"{\"}";
  const Json::Value document = JsonWrapper::StringToJson(text);
  // Fatal, because looking up a member of something that is not an object would throw in the next
  // line.
  ASSERT_TRUE(document.isObject());
  EXPECT_EQ("\\" + brackets + "\"{", document["k\"" + brackets].asString());
}

TEST(JsonWrapper, ReadsBackWhatJsoncppWrites) {
  Json::Value document(Json::objectValue);
  document["spill_number"] = 3;
  document["daq_event_type"] = "physics_event";
  document["list"].append(Json::Value(0.125));
  document["list"].append(Json::Value(Json::objectValue));
  // The builder's default style spreads the document over indented lines, so the whitespace
  // between tokens is exercised as well. The fraction 0.125 is exact in binary, which lets the
  // comparison be exact.
  Json::StreamWriterBuilder builder;
  EXPECT_EQ(document, JsonWrapper::StringToJson(Json::writeString(builder, document)));
}

}  // namespace
}  // namespace ZANT
