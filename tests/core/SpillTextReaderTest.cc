// The quick reader on kept values nested deep: the record it makes is written as Python's
// json writes the text's document, and the reader's work on the kept text stays within a
// small multiple of the text however deep the nesting.
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "core/records/Data.hh"
#include "core/services/JsonTextWriter.hh"
#include "core/services/JsonWrapper.hh"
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

}  // namespace
}  // namespace ZANT
