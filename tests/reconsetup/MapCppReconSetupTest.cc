// The reconstruction setup mapper on spills of every shape, through its native entry
// points.
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "modules/reconsetup/MapCppReconSetup.hh"

namespace ZANT {
namespace {

// Goes through the same reader and converter for input as the spill code itself, so a malformed
// case throws here, before the mapper is reached. The caller owns the record.
std::unique_ptr<Data> DataFrom(const std::string& text) {
  const Json::Value document = JsonWrapper::StringToJson(text);
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&document));
}

// The converter hands over a new document; it is copied out before the unique_ptr frees it.
Json::Value DocumentOf(const Data& data) {
  std::unique_ptr<Json::Value> document(CppJsonSpillConverter().convert(&data));
  return *document;
}

// A prepared event as the JSON form writes it.
std::string Prepared(int number) {
  // Only the number varies; the eight records must be present but empty, and the cuts list an
  // empty array.
  return "{\"part_event_number\": " + std::to_string(number) +
         ", \"tof_event\": {}, \"trigger_event\": {}, \"scifi_event\": {}, \"ckov_event\": {},"
         " \"kl_event\": {}, \"emr_event\": {}, \"global_event\": {}, \"cut_event\": {},"
         " \"cuts_list\": []}";
}

// 99 occurs in no trigger of these tests, so finding it afterwards shows that the earlier list was
// kept, and its absence that it was replaced.
const char kEarlierList[] = "\"recon_events\": [{\"part_event_number\": 99}]";

struct ProcessCase {
  const char* name;
  std::string input;
  std::string expected;  // the document afterwards; empty: the input unchanged
};

// The outermost brace is left open so that a case can add members. Triggers("{}") + "}" is a whole
// document, while Triggers("{}") + ", " + kEarlierList + "}" also carries an earlier list.
std::string Triggers(const std::string& triggers) {
  return "{\"daq_event_type\": \"physics_event\", \"spill_number\": 1, \"daq_data\": "
         "{\"trigger\": [" + triggers + "]}";
}

// The event type must match exactly and DAQ data must be present, or the spill passes unchanged,
// earlier list included. A physics spill with an empty trigger array still counts as prepared and
// gets an empty list.
TEST(MapCppReconSetup, PreparesPhysicsSpillsAndPassesEveryOtherSpill) {
  const ProcessCase cases[] = {
      {"no DAQ data", std::string("{\"daq_event_type\": \"physics_event\", ") + kEarlierList + "}",
       ""},
      {"DAQ data null", std::string("{\"daq_event_type\": \"physics_event\", \"daq_data\": null, ") +
                            kEarlierList + "}",
       ""},
      {"event type differs in case",
       std::string("{\"daq_event_type\": \"Physics_event\", \"daq_data\": {\"trigger\": "
                   "[{\"V1290\": [{\"part_event_number\": 1}]}]}, ") + kEarlierList + "}",
       ""},
      {"event type with an extra character",
       "{\"daq_event_type\": \"physics_event \", \"daq_data\": {\"trigger\": "
       "[{\"V1290\": [{\"part_event_number\": 1}]}]}}",
       ""},
      {"start of burst", "{\"daq_event_type\": \"start_of_burst\", \"daq_data\": {}}", ""},
      {"no triggers replaces an earlier list",
       std::string("{\"daq_event_type\": \"physics_event\", \"daq_data\": {\"trigger\": []}, ") +
           kEarlierList + "}",
       "{\"daq_event_type\": \"physics_event\", \"spill_number\": 0, "
       "\"daq_data\": {\"trigger\": []}, \"recon_events\": []}"},
      {"equal numbers are not merged",
       Triggers("{\"V1290\": [{\"part_event_number\": 5}]}, "
                "{\"V1290\": [{\"part_event_number\": 7}]}, "
                "{\"V1290\": [{\"part_event_number\": 7}]}") + "}",
       Triggers("{\"V1290\": [{\"part_event_number\": 5}]}, "
                "{\"V1290\": [{\"part_event_number\": 7}]}, "
                "{\"V1290\": [{\"part_event_number\": 7}]}") +
           ", \"recon_events\": [" + Prepared(5) + ", " + Prepared(7) + ", " + Prepared(7) +
           "]}"},
      {"the first hit gives the number",
       Triggers("{\"V1290\": [{\"part_event_number\": 4, \"channel\": 2}, "
                "{\"part_event_number\": 9}]}") + ", " + kEarlierList + "}",
       Triggers("{\"V1290\": [{\"part_event_number\": 4, \"channel\": 2}, "
                "{\"part_event_number\": 9}]}") + ", \"recon_events\": [" + Prepared(4) + "]}"},
  };
  // Const and never given a birth call, so process may depend neither on configuration nor on
  // anything kept from the case before.
  const MapCppReconSetup mapper;
  for (const ProcessCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::unique_ptr<Data> data = DataFrom(test.input);
    // Taken from the record and not from the input text, because conversion adds defaults: the
    // first case names no spill_number, but its document is written with 0.
    const Json::Value before = DocumentOf(*data);
    mapper.process(data.get());
    const Json::Value expected =
        test.expected.empty() ? before : JsonWrapper::StringToJson(test.expected);
    EXPECT_EQ(expected, DocumentOf(*data)) << DocumentOf(*data).toStyledString();
  }
}

// In two of the cases trigger 0 is good and trigger 1 is not, so a mapper that replaced the list
// while still going through the triggers would be caught. The messages count triggers from 0.
TEST(MapCppReconSetup, RefusesRecordsItCannotPrepareAndKeepsTheEarlierList) {
  struct RefusalCase {
    const char* name;
    std::string input;
    const char* message;
  };
  const RefusalCase cases[] = {
      {"a trigger without hits",
       Triggers("{\"V1290\": [{\"part_event_number\": 1}]}, {\"V1290\": []}") + ", " +
           kEarlierList + "}",
       "trigger 1 has no V1290 hits to take the particle-event number from"},
      {"a trigger without a V1290 list",
       Triggers("{}") + ", " + kEarlierList + "}",
       "trigger 0 has no V1290 hits to take the particle-event number from"},
      {"a null trigger",
       Triggers("{\"V1290\": [{\"part_event_number\": 1}]}, null") + ", " + kEarlierList + "}",
       "trigger 1 is null"},
  };
  const MapCppReconSetup mapper;
  for (const RefusalCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::unique_ptr<Data> data = DataFrom(test.input);
    try {
      mapper.process(data.get());
      // Reached only when process returned without throwing.
      ADD_FAILURE() << "prepared";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(test.message, exc.GetMessage());
      // The location names _process although process was called, so the exception must come
      // through the outer call unaltered.
      EXPECT_EQ("MapCppReconSetup::_process", exc.GetLocation());
    }
    // The input can be compared directly here, since Triggers writes both spill_number and
    // daq_event_type and conversion has no default to add. Equality also means that the list with
    // 99 is still in place.
    EXPECT_EQ(JsonWrapper::StringToJson(test.input), DocumentOf(*data));
  }

  // A Data just constructed, with no spill set, must be refused with an exception, as must the
  // null pointer below.
  Data no_spill;
  try {
    mapper.process(&no_spill);
    ADD_FAILURE() << "prepared a record without a spill";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ("the data carry no spill", exc.GetMessage());
  }
  EXPECT_THROW(mapper.process(nullptr), Exceptions::Exception);
}

TEST(MapCppReconSetup, EveryEventOwnsFreshRecords) {
  std::unique_ptr<Data> data = DataFrom(Triggers(
      "{\"V1290\": [{\"part_event_number\": 1}]}, {\"V1290\": [{\"part_event_number\": 2}]}") +
      "}");
  const MapCppReconSetup mapper;
  mapper.process(data.get());
  // The list belongs to the spill, so this pointer is good only until process runs again.
  std::vector<ReconEvent*>* first_list = data->GetSpill()->GetReconEvents();
  ASSERT_NE(nullptr, first_list);
  ASSERT_EQ(2u, first_list->size());
  // Addresses of all records of both events, held as void pointers because the types differ. Two
  // events with nine records each must give 18 different addresses.
  std::set<const void*> records;
  for (const ReconEvent* event : *first_list) {
    for (const void* record :
         {static_cast<const void*>(event->GetTOFEvent()),
          static_cast<const void*>(event->GetTriggerEvent()),
          static_cast<const void*>(event->GetSciFiEvent()),
          static_cast<const void*>(event->GetCkovEvent()),
          static_cast<const void*>(event->GetKLEvent()),
          static_cast<const void*>(event->GetEMREvent()),
          static_cast<const void*>(event->GetGlobalEvent()),
          static_cast<const void*>(event->GetCutEvent()),
          static_cast<const void*>(event->GetCutsList())}) {
      // Checked first, since two null records would otherwise be reported as one shared record.
      ASSERT_NE(nullptr, record);
      // insert gives false in second when the address is already in the set, whether from this
      // event or the one before.
      EXPECT_TRUE(records.insert(record).second) << "a record is shared";
    }
    EXPECT_TRUE(event->GetCutsList()->empty());
  }

  // A second run leaves one fresh list of the same shape in place of the first.
  const Json::Value after_first = DocumentOf(*data);
  mapper.process(data.get());
  EXPECT_EQ(after_first, DocumentOf(*data));
  // Read from the spill again, because first_list may dangle after the second run. Two entries,
  // not four, show that events are not appended to the old list.
  EXPECT_EQ(2u, data->GetSpill()->GetReconEvents()->size());
}

TEST(MapCppReconSetup, BirthAndDeathReadNothingAndNeverFail) {
  MapCppReconSetup mapper;
  // Empty text, text that is not JSON and valid JSON are all accepted alike. The births follow one
  // another on one mapper with no death between them.
  for (const char* config : {"", "not json at all {", "{\"key\": 1}"}) {
    SCOPED_TRACE(config);
    EXPECT_NO_THROW(mapper.birth(config));
  }
  EXPECT_NO_THROW(mapper.death());
}

}  // namespace
}  // namespace ZANT
