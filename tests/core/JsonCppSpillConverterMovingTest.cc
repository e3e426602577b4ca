// JsonCppSpillConverter::convert_moving, the road of a document its owner drops
// afterwards, against convert: on every document the same record (compared through the
// document written back) or the same refusal.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/Exception.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "interfaces/framework/NullInputException.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

using testing_json::LoadData;
using testing_json::Parse;
using testing_json::Text;

// What converting gave: the document written back from the record, or the refusal.
std::string Outcome(const Json::Value& document, bool moving) {
  try {
    // Convert_moving takes its document by non-const pointer and may use it up, so it works on a
    // copy. The caller's document stays whole for the other road and for the failure message.
    Json::Value used_up = document;
    const JsonCppSpillConverter converter;
    const std::unique_ptr<Data> data(moving ? converter.convert_moving(&used_up)
                                            : converter.convert(&document));
    // The writing back stands inside the try as well: an exception of that type raised by the
    // writer would come out as a refusal, told apart by its location.
    const std::unique_ptr<Json::Value> written(CppJsonSpillConverter().convert(data.get()));
    return "read: " + Text(*written);
  } catch (const Exceptions::Exception& exc) {
    // The location is part of the outcome, so two refusals with equal messages still differ if
    // they were raised in different places.
    return "refused at " + exc.GetLocation() + ": " + exc.GetMessage();
  }
}

void ExpectSameOutcome(const Json::Value& document) {
  // Only agreement is checked here. What convert itself should give is pinned in
  // JsonCppSpillConverterTest.
  EXPECT_EQ(Outcome(document, false), Outcome(document, true)) << Text(document);
}

TEST(JsonCppSpillConverterMoving, ReadsTheGoldenDocumentsAsConvertDoes) {
  for (const char* name : {"physics_spill.json", "empty_spill.json", "empty_daq_data.json",
                           "no_lists.json", "null_and_empty_members.json"}) {
    SCOPED_TRACE(name);
    ExpectSameOutcome(LoadData(name));
  }
}

TEST(JsonCppSpillConverterMoving, RefusesWhatConvertRefusesWithTheSameMessage) {
  // The last document is wrong in three members at once. Both roads must therefore check members
  // in the same order, or they would name different paths.
  const char* const documents[] = {
      "[]", "7", "null", R"({"spill_number": "7"})", R"({"daq_event_type": 3})",
      R"({"daq_data": []})", R"({"daq_data": {"trigger": {}}})",
      R"({"daq_data": {"trigger": [{}, null, 5]}})",
      R"({"daq_data": {"trigger": [{"V1290": [{}, null]}]}})",
      R"({"daq_data": {"trigger": [null, {}, {"V1290": [{"part_event_number": "5"}]}]}})",
      R"({"daq_data": {"trigger": [{"V1290": [{"part_event_number": 10000000000}]}]}})",
      R"({"recon_events": [{}, {"tof_event": []}]})", R"({"recon_events": [{"cuts_list": {}}]})",
      R"({"errors": []})",
      R"({"daq_data": {"trigger": [{"V1290": [{"part_event_number": 1}]}, null]},
          "recon_events": [{"tof_event": {}, "cuts_list": [1, 2]}, {"cut_event": 3}]})",
      R"({"spill_number": "x", "daq_data": {"trigger": [5]}, "recon_events": 1})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    ExpectSameOutcome(Parse(document));
  }
}

// Every known member of the golden physics spill set to values of every type.
TEST(JsonCppSpillConverterMoving, AgreesWithConvertWhateverAKnownMemberHolds) {
  const Json::Value base = LoadData("physics_spill.json");
  // The steps from the root to the value that is replaced. The last path, run_number, is a member
  // the model has no place for, so it covers what is merely kept. With nine values for each of the
  // fourteen paths, 126 documents are compared.
  const std::vector<std::vector<std::string>> paths = {
      {"spill_number"}, {"daq_event_type"}, {"daq_data"}, {"daq_data", "trigger"},
      {"daq_data", "trigger", "1"}, {"daq_data", "trigger", "1", "V1290"},
      {"recon_events"}, {"recon_events", "0"}, {"recon_events", "0", "part_event_number"},
      {"recon_events", "0", "tof_event"}, {"recon_events", "0", "cut_event"},
      {"recon_events", "0", "cuts_list"}, {"errors"}, {"run_number"},
  };
  const Json::Value values[] = {
      Json::Value(),          Json::Value(false),  Json::Value(3),
      Json::Value(2.5),       Json::Value("text"), Json::Value(Json::arrayValue),
      Parse("[null, {}]"),    Json::Value(Json::objectValue),
      Parse(R"({"V1290": [{"part_event_number": 3, "x": [1]}], "trigger": [{}]})"),
  };
  for (const std::vector<std::string>& path : paths) {
    for (const Json::Value& value : values) {
      Json::Value document = base;
      Json::Value* at = &document;
      for (const std::string& step : path) {
        // A step that starts with a digit is an array index, and the cast to ArrayIndex picks
        // jsoncpp's array overload; "1" passed as a string would ask for an object member instead.
        at = std::isdigit(static_cast<unsigned char>(step[0]))
                 ? &(*at)[Json::ArrayIndex(std::atoi(step.c_str()))]
                 : &(*at)[step];
      }
      *at = value;
      ExpectSameOutcome(document);
    }
  }
}

TEST(JsonCppSpillConverterMoving, RefusesANullDocumentNamingTheConverter) {
  try {
    JsonCppSpillConverter().convert_moving(nullptr);
    // Reached only if nothing was thrown. An exception of another type leaves the try block, and
    // gtest reports it as a failure.
    FAIL() << "a null document was accepted";
  } catch (const NullInputException& exc) {
    // The quotes are part of the search, so the name must stand alone: it is the name the
    // converter goes by in errors, not that of its class.
    EXPECT_NE(std::string::npos, std::string(exc.what()).find("'JsonCppConverter'"))
        << exc.what();
  }
}

}  // namespace
}  // namespace ZANT
