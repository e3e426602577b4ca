// The quick reader on kept values nested deep, or written almost as the writer writes them:
// the record it makes is written as Python's json writes the text's document, and the
// reader's work on the kept text stays within a small multiple of the text however deep the
// nesting.
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "core/records/Data.hh"
#include "core/services/JsonTextWriter.hh"
#include "core/services/JsonWrapper.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "core/spilljson/SpillJsonWriter.hh"
#include "core/spilljson/SpillTextReader.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

using JsonWrapper::kMaxNesting;
using testing_json::Parse;

// A kept value `levels` deep whose innermost object holds the string payload: objects whose
// names come unsorted (one escaped), with members before and after the deeper one, and at
// every third level an array with entries before and after it.
std::string Nest(int levels, const std::string& payload) {
  std::string open, close;
  for (int level = 1; level < levels; ++level) {
    if (level % 3 == 0) {
      open += "[" + std::to_string(level) + ",";
      close.insert(0, ",{}]");
    } else {
      open += R"({"z":)" + std::to_string(level) + R"(,"\u00e9":"caf\u00e9","x":)";
      close.insert(0, R"(,"a":{}})");
    }
  }
  return open + R"({"s":")" + payload + R"("})" + close;
}

// A spill that keeps the nested value, a hit that keeps one of its own, and an object kept
// after both.
std::string SpillText(int levels, const std::string& payload) {
  return R"({"x":)" + Nest(levels, payload) +
         R"(,"daq_event_type":"physics_event","daq_data":{"trigger":[{"V1290":[{"w":)" +
         Nest(4, "hit") + R"(,"part_event_number":1}]}]},"a":{"c":[{"e":1,"d":2}],"b":{}}})";
}

// The spill nests one level, so the kept value may nest one level fewer than the limit.
const int kDepths[] = {1, 2, 3, 4, 128, kMaxNesting - 1};

TEST(SpillTextReader, WritesDeepKeptValuesAsTheirDocument) {
  for (const int levels : kDepths) {
    SCOPED_TRACE("levels " + std::to_string(levels));
    const std::string text = SpillText(levels, std::string(1000, 'p'));
    Json::Value document = Parse(text);
    document["spill_number"] = 0;
    std::string expected;
    JsonTextWriter(&expected).WriteValue(document);

    const std::unique_ptr<Data> data = SpillTextReader::Read(text);
    ASSERT_NE(nullptr, data);
    std::string written;
    SpillJsonWriter::Append(*data->GetSpill(), &written);
    EXPECT_EQ(expected, written);
  }
  EXPECT_EQ(nullptr, SpillTextReader::Read(SpillText(kMaxNesting, "p")));  // too deep
}

// Each byte of kept text is copied on a bounded number of times, not once for every level
// it lies under.
TEST(SpillTextReader, CopiesDeepKeptTextALinearAmount) {
  for (const int levels : kDepths) {
    SCOPED_TRACE("levels " + std::to_string(levels));
    const std::string text = SpillText(levels, std::string(std::size_t(1) << 18, 'p'));
    std::size_t copied = 0;
    ASSERT_NE(nullptr, SpillTextReader::Read(text.data(), text.size(), &copied));
    EXPECT_LE(copied, 2 * text.size());
  }
}

// Kept values whose text is almost as the writer writes it, or is so: each must be written
// as its document, however near the written form it comes and wherever the difference lies.
const char* const kNearlyWritten[] = {
    // white space, inside the value and at its edges
    R"({"a":1, "b":2})",
    R"({"a" :1})",
    R"({ "a":1})",
    R"({"a":1 })",
    R"([1 ,2])",
    R"([ ])",
    R"({ })",
    " 1",
    "\t\"s\"",
    R"({"a":[1,2,{"c":3}],"b":{"d":[]},"z": 1})",
    // strings: escapes Python writes otherwise, or as they stand, and raw UTF-8
    R"("\/")",
    R"("caf\u00e9")",
    R"("caf\u00E9")",
    "\"caf\xc3\xa9\"",
    R"("\u0041")",
    R"("\n\t\"\\")",
    R"("\u000a")",
    R"("\u007f")",
    "\"\x7f\"",
    R"("\u001f")",
    R"("\ud83d\ude00")",
    R"("a/b")",
    R"("")",
    // numbers
    "1E5",
    "1e5",
    "1.0e+2",
    "1e+16",
    "1E+16",
    "100.0",
    "100",
    "-0",
    "0",
    "-0.0",
    "0.0",
    "1.50",
    "1.5",
    "0.1",
    "0.10",
    "1e-05",
    "1e-5",
    "0.00001",
    "5e-324",
    "1.5e+300",
    "9223372036854775807",
    "9223372036854775808",
    "18446744073709551615",
    "-9223372036854775808",
    "12345678901234567890",
    // names: out of order by one swap, escaped, beyond ASCII, a prefix of the next
    R"({"b":1,"a":2})",
    R"({"a":1,"c":2,"b":3})",
    R"({"\u0061":1,"b":2})",
    "{\"\xc3\xa9\":1,\"z\":2}",
    R"({"\u00e9":1,"z":2})",
    R"({"z":1,"\u00e9":2})",
    R"({"ab":1,"a":2})",
    R"({"a":1,"ab":2})",
    // nested, as written up to a late difference, and empty
    R"({"a":{"b":[1,2,{"c":3,"d":[{}]}]},"z":1.50})",
    R"({"a":[[],{}],"b":{"c":{"d":1E5}}})",
    R"([{"b":1,"a":[{"d":"\/","c":-0}]},[[[]]]])",
    R"({"a":{},"b":[],"c":[{}],"d":[[]]})",
    R"({"a":{"c":1,"b":2},"b":1})",
    R"([true,false,null,{"a":null}])",
    "[true ,null]",
    "{}",
    "[]",
    "null",
    "true",
    "false",
};

// Where a kept value may stand: in a hit before and after the field it reads, in a trigger,
// the DAQ data and the spill, and inside kept objects and arrays, each with neighbours.
std::string KeptEverywhere(const std::string& value) {
  return R"({"b":)" + value + R"(,"daq_data":{"a":)" + value + R"(,"trigger":[{"V1290":[{"a":)" +
         value + R"(,"part_event_number":1,"z":)" + value + R"(},{"part_event_number":2,"q":[)" +
         value + "," + value + R"(]}],"x":{"y":)" + value +
         R"(,"w":1}}]},"daq_event_type":"physics_event","spill_number":3,"z":{"a":1,"v":)" + value +
         "}}";
}

TEST(SpillTextReader, WritesNearlyWrittenKeptValuesAsTheirDocument) {
  for (const char* value : kNearlyWritten) {
    SCOPED_TRACE(value);
    const std::string text = KeptEverywhere(value);
    std::string expected;
    JsonTextWriter(&expected).WriteValue(Parse(text));

    const std::unique_ptr<Data> data = SpillTextReader::Read(text);
    ASSERT_NE(nullptr, data);
    std::string written;
    SpillJsonWriter::Append(*data->GetSpill(), &written);
    EXPECT_EQ(expected, written);
    // The written text reads back to the same bytes.
    const std::unique_ptr<Data> again = SpillTextReader::Read(written);
    ASSERT_NE(nullptr, again);
    std::string rewritten;
    SpillJsonWriter::Append(*again->GetSpill(), &rewritten);
    EXPECT_EQ(written, rewritten);
  }
}

// A name twice in a kept object, however near the written form, gives the text up.
TEST(SpillTextReader, GivesUpDuplicateNamesInKeptValues) {
  for (const char* value : {R"({"a":1,"a":1})", R"({"a":{"b":1,"b":2}})", R"([{"a":1,"a":2}])",
                            R"({"b":1,"a":2,"b":3})", R"({"a":[1,2],"b":{"c":{},"c":{}}})"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(nullptr, SpillTextReader::Read(KeptEverywhere(value)));
  }
  EXPECT_EQ(nullptr, SpillTextReader::Read(R"({"a":1,"spill_number":1,"a":1})"));
}

// The text reader and the document road take a record's members from its table: each member
// the model reads, in each form it may come in, makes the same record on both roads where the
// text reader keeps the text, and the text reader gives up the forms that it leaves to the
// text road (a list of recon events, the errors, a wrong type, a duplicate).
TEST(SpillTextReader, ReadsEachMemberOfTheTablesAsTheDocumentRoadDoes) {
  struct Case {
    const char* text;
    bool read;  // by the text reader
  };
  const Case cases[] = {
      {R"({"daq_data":null,"daq_event_type":"x","spill_number":3,"run":1})", true},
      {R"({"daq_data":{"trigger":[],"a":1}})", true},
      {R"({"daq_data":{"trigger":[null,{"V1290":[],"b":[]}]}})", true},
      {R"({"daq_data":{"trigger":[{"V1290":[{"ch":1,"part_event_number":-2},{"x":{}}]}]}})", true},
      {R"({"recon_events":null,"spill_number":-2147483648})", true},
      {R"({"x":{"daq_data":1,"spill_number":"s","errors":[]}})", true},
      {R"({"recon_events":[]})", false},
      {R"({"recon_events":[{"part_event_number":1}]})", false},
      {R"({"errors":{}})", false},
      {R"({"spill_number":"x"})", false},
      {R"({"spill_number":2147483648})", false},
      {R"({"spill_number":1.5})", false},
      {R"({"spill_number":1,"spill_number":2})", false},
      {R"({"daq_event_type":1})", false},
      {R"({"daq_data":[]})", false},
      {R"({"daq_data":{"trigger":{}}})", false},
      {R"({"daq_data":{"trigger":null}})", false},
      {R"({"daq_data":{"trigger":[1]}})", false},
      {R"({"daq_data":{"trigger":[{"V1290":[null]}]}})", false},
      {R"({"daq_data":{"trigger":[{"V1290":[{"part_event_number":true}]}]}})", false},
      {R"({"daq_data":{"trigger":[{"V1290":[],"V1290":[]}]}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::unique_ptr<Data> read = SpillTextReader::Read(c.text);
    ASSERT_EQ(c.read, read != nullptr);
    if (!c.read) continue;
    const Json::Value document = Parse(c.text);
    const std::unique_ptr<Data> converted(JsonCppSpillConverter().convert(&document));
    std::string from_text, from_document;
    SpillJsonWriter::Append(*read->GetSpill(), &from_text);
    SpillJsonWriter::Append(*converted->GetSpill(), &from_document);
    EXPECT_EQ(from_document, from_text);
  }
}

}  // namespace
}  // namespace ZANT
