// Golden documents of the JSON form: tests/data/<case>.json, read and written back, gives
// tests/data/<case>.expected.json; and a written document is read back to itself.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/spilljson/CppJsonSpillConverter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

using testing_json::LoadData;
using testing_json::Text;

Json::Value RoundTrip(const Json::Value& document) {
  const std::unique_ptr<Data> data(JsonCppSpillConverter().convert(&document));
  const std::unique_ptr<Json::Value> written(CppJsonSpillConverter().convert(data.get()));
  return *written;
}

TEST(JsonFormGolden, EachCaseIsWrittenBackAsExpected) {
  const char* cases[] = {
      "physics_spill",           // unknown members at every depth come back where they were
      "empty_spill",             // {} gets the two members that are always written
      "null_and_empty_members",  // nulls and empty lists are kept as they came
      "no_lists",                // null DAQ data and recon events, and a non-physics type
      "empty_daq_data",          // empty trigger list and empty recon event list
  };
  for (const std::string name : cases) {
    SCOPED_TRACE(name);
    const Json::Value input = LoadData(name + ".json");
    const Json::Value expected = LoadData(name + ".expected.json");
    const Json::Value written = RoundTrip(input);
    EXPECT_EQ(expected, written) << Text(written);
    const Json::Value rewritten = RoundTrip(expected);
    EXPECT_EQ(expected, rewritten) << Text(rewritten);
  }
}

}  // namespace
}  // namespace ZANT
