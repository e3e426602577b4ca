// Writing the JSON document of a Data record: the model's members, the kept members under
// them, and records filled by code in shapes no document gives.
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
using testing_json::ExpectNullInputNames;
using testing_json::Text;

// The converter returns a new document that the caller must delete; the unique_ptr does so once
// the value has been copied out. The Data is only read, so a test can change it and write it
// again.
Json::Value Write(const Data& data) {
  const std::unique_ptr<Json::Value> document(CppJsonSpillConverter().convert(&data));
  return *document;
}

// Takes over the spill: it is handed to a local Data that ends with this call, so a caller passes
// a fresh or released pointer and must not use it afterwards.
Json::Value WriteSpill(Spill* spill) {
  Data data;
  data.SetSpill(spill);
  return Write(data);
}

std::unique_ptr<Data> Read(const Json::Value& document) {
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&document));
}

// A negative number leaves the part event number unset, which is different from setting it to
// zero: Hit(-1, "{}") is written as {}, while Hit(2, "{}") is written as {"part_event_number": 2}.
// The second argument is JSON text for the members kept beside the number.
V1290 Hit(int number, const char* others) {
  V1290 hit;
  if (number >= 0) hit.SetPartEventNumber(number);
  hit.SetOtherMembers(Parse(others));
  return hit;
}

TEST(CppJsonSpillConverter, IsNamedInTheNullInputError) {
  ExpectNullInputNames(CppJsonSpillConverter(), "CppJsonSpillConverter");
}

// A missing spill is reported as a recoverable error and not written as an empty or null document.
TEST(CppJsonSpillConverter, ADataWithoutASpillCannotBeWritten) {
  const Data data;
  try {
    CppJsonSpillConverter().convert(&data);
    ADD_FAILURE() << "a Data without a spill was written";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ(Exceptions::kRecoverable, exc.GetErrorLevel());
    EXPECT_EQ("Data has no spill to write", exc.GetMessage());
    EXPECT_EQ("CppJsonSpillConverter::_convert", exc.GetLocation());
  }
}

// Fills every kind of sub-record once and checks the member name each is written under. The lists
// also hold a null pointer and a default-built record, which must stay distinct in the output, as
// null and {}.
TEST(CppJsonSpillConverter, WritesASpillFilledByCode) {
  std::unique_ptr<Spill> spill(new Spill());
  spill->SetSpillNumber(12);
  spill->SetDaqEventType("physics_event");

  // Each record is held by a unique_ptr while it is being filled and released only when its parent
  // takes it, so it has one owner at each step.
  std::unique_ptr<Trigger> trigger(new Trigger());
  trigger->SetV1290Array({Hit(3, R"({"channel": 1, "detector": "tof2"})"), Hit(-1, "{}")});
  std::unique_ptr<DAQData> daq_data(new DAQData());
  // The null in the middle must keep its place, so that the records after it do not move to
  // another index.
  daq_data->SetTriggerArray({trigger.release(), nullptr, new Trigger()});
  spill->SetDAQData(daq_data.release());

  std::unique_ptr<ReconEvent> event(new ReconEvent());
  event->SetPartEventNumber(3);
  event->SetTOFEvent(new TOFEvent(Parse(R"({"slabs": [1, 2]})")));
  event->SetTriggerEvent(new TriggerEvent());
  event->SetSciFiEvent(new SciFiEvent());
  event->SetCkovEvent(new CkovEvent());
  event->SetKLEvent(new KLEvent());
  event->SetEMREvent(new EMREvent());
  event->SetGlobalEvent(new GlobalEvent());
  event->SetCutEvent(new Cuts(Parse(R"({"pass": true})")));
  // A cut holds a JSON value of its own that need not be an object: "tight" is written as a plain
  // string in the list.
  event->SetCutsList(new std::vector<ReconCutDataBase*>{
      new ReconCutDataBase(Json::Value("tight")), nullptr});
  spill->SetReconEvents(new std::vector<ReconEvent*>{event.release(), nullptr, new ReconEvent()});
  spill->SetErrors(Parse(R"({"MapCppReconSetup": ["it failed"]})"));

  const Json::Value expected = Parse(R"({
    "spill_number": 12,
    "daq_event_type": "physics_event",
    "daq_data": {"trigger": [
      {"V1290": [{"part_event_number": 3, "channel": 1, "detector": "tof2"}, {}]},
      null,
      {}
    ]},
    "recon_events": [
      {"part_event_number": 3, "tof_event": {"slabs": [1, 2]}, "trigger_event": {},
       "scifi_event": {}, "ckov_event": {}, "kl_event": {}, "emr_event": {},
       "global_event": {}, "cut_event": {"pass": true}, "cuts_list": ["tight", null]},
      null,
      {}
    ],
    "errors": {"MapCppReconSetup": ["it failed"]}
  })");
  const Json::Value written = WriteSpill(spill.release());
  EXPECT_EQ(expected, written) << Text(written);
}

// The spill number and the event type are written even when nobody set them, as 0 and "". Other
// members appear only once they are set, and a list that is set but empty is written as [], so "no
// list" and "empty list" can be told apart.
TEST(CppJsonSpillConverter, EmptyRecordsAreWrittenWithOnlyWhatTheyHold) {
  struct Case {
    const char* name;
    // A function and not a ready spill, because WriteSpill takes over the spill it is given. The
    // lambdas capture nothing, which lets them convert to this plain pointer type.
    Spill* (*make)();
    const char* expected;
  };
  const Case cases[] = {
      {"new spill", [] { return new Spill(); }, R"({"daq_event_type": "", "spill_number": 0})"},
      {"empty DAQ data",
       [] {
         Spill* spill = new Spill();
         spill->SetDAQData(new DAQData());
         return spill;
       },
       R"({"daq_event_type": "", "spill_number": 0, "daq_data": {}})"},
      {"empty recon event list",
       [] {
         Spill* spill = new Spill();
         spill->SetReconEvents(new std::vector<ReconEvent*>());
         return spill;
       },
       R"({"daq_event_type": "", "spill_number": 0, "recon_events": []})"},
      {"empty cut list and a trigger without hits",
       [] {
         Spill* spill = new Spill();
         ReconEvent* event = new ReconEvent();
         event->SetCutsList(new std::vector<ReconCutDataBase*>());
         spill->SetReconEvents(new std::vector<ReconEvent*>{event});
         DAQData* daq_data = new DAQData();
         // The hits of this trigger are never set, so it is written as {} without a "V1290"
         // member.
         daq_data->SetTriggerArray({new Trigger()});
         spill->SetDAQData(daq_data);
         return spill;
       },
       R"({"daq_event_type": "", "spill_number": 0, "daq_data": {"trigger": [{}]},
           "recon_events": [{"cuts_list": []}]})"},
      {"empty errors",
       [] {
         Spill* spill = new Spill();
         spill->SetErrors(Json::Value(Json::objectValue));
         return spill;
       },
       R"({"daq_event_type": "", "spill_number": 0, "errors": {}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value written = WriteSpill(c.make());
    EXPECT_EQ(Parse(c.expected), written) << Text(written);
  }
}

// Kept members and the model's own members can share a name, and then the model wins. At the
// spill, the kept 99 gives way to 4 and the kept event type 5 to the default "", while
// "run_number" has no counterpart in the model and survives.
TEST(CppJsonSpillConverter, TheModelsMembersOverwriteTheKeptOnes) {
  std::unique_ptr<Spill> spill(new Spill());
  spill->SetOtherMembers(Parse(R"({"spill_number": 99, "daq_event_type": 5,
      "daq_data": null, "recon_events": null, "errors": null, "run_number": 8})"));
  spill->SetSpillNumber(4);
  std::unique_ptr<DAQData> daq_data(new DAQData());
  daq_data->SetOtherMembers(Parse(R"({"trigger": [], "run_type": "beam"})"));
  std::unique_ptr<Trigger> trigger(new Trigger());
  trigger->SetOtherMembers(Parse(R"({"V1290": [], "extra": [1]})"));
  // The stale value is a string, so the overwrite must replace the type as well as the value: the
  // hit comes out with the integer 6 and keeps "geo".
  V1290 hit = Hit(6, R"({"part_event_number": "stale", "geo": 2})");
  trigger->SetV1290Array({hit});
  daq_data->SetTriggerArray({trigger.release()});
  spill->SetDAQData(daq_data.release());
  std::unique_ptr<ReconEvent> event(new ReconEvent());
  // Three of these nulls are overwritten by the setters below. No EMR event is set, so "emr_event"
  // keeps its null in the output: an unset record does not erase a kept member.
  event->SetOtherMembers(Parse(R"({"tof_event": null, "cuts_list": null,
      "part_event_number": null, "emr_event": null})"));
  event->SetTOFEvent(new TOFEvent(Parse(R"({"new": 1})")));
  // Even an empty list counts as set and replaces the kept null with [].
  event->SetCutsList(new std::vector<ReconCutDataBase*>());
  event->SetPartEventNumber(6);
  spill->SetReconEvents(new std::vector<ReconEvent*>{event.release()});
  spill->SetErrors(Parse(R"({"M": []})"));

  const Json::Value expected = Parse(R"({
    "spill_number": 4, "daq_event_type": "", "run_number": 8,
    "daq_data": {"run_type": "beam", "trigger": [
      {"extra": [1], "V1290": [{"part_event_number": 6, "geo": 2}]}]},
    "recon_events": [{"part_event_number": 6, "tof_event": {"new": 1}, "cuts_list": [],
                      "emr_event": null}],
    "errors": {"M": []}
  })");
  const Json::Value written = WriteSpill(spill.release());
  EXPECT_EQ(expected, written) << Text(written);
}

// Kept members are stored as a free JSON value, so code can put a null, number, array or string
// where an object belongs. Such a value has no members to merge and must leave the output as if
// nothing had been kept, at every level from the spill down to a single hit.
TEST(CppJsonSpillConverter, KeptMembersThatAreNotAnObjectAreIgnored) {
  const Json::Value odd_members[] = {Json::Value(), Json::Value(5), Parse("[1, 2]"),
                                     Json::Value("text")};
  for (const Json::Value& others : odd_members) {
    SCOPED_TRACE(Text(others));
    std::unique_ptr<Spill> spill(new Spill());
    spill->SetOtherMembers(others);
    std::unique_ptr<DAQData> daq_data(new DAQData());
    daq_data->SetOtherMembers(others);
    std::unique_ptr<Trigger> trigger(new Trigger());
    trigger->SetOtherMembers(others);
    V1290 hit;
    hit.SetOtherMembers(others);
    trigger->SetV1290Array({hit});
    daq_data->SetTriggerArray({trigger.release()});
    spill->SetDAQData(daq_data.release());
    std::unique_ptr<ReconEvent> event(new ReconEvent());
    event->SetOtherMembers(others);
    spill->SetReconEvents(new std::vector<ReconEvent*>{event.release()});

    const Json::Value written = WriteSpill(spill.release());
    // The hit list holds one hit with no number, hence "V1290": [{}], while the recon event holds
    // nothing at all and becomes {}.
    EXPECT_EQ(Parse(R"({"spill_number": 0, "daq_event_type": "",
        "daq_data": {"trigger": [{"V1290": [{}]}]}, "recon_events": [{}]})"),
              written)
        << Text(written);
  }
}

// What a module does to a spill it was handed (the reconstruction setup fills the recon
// events, another module sets a record that came null) shows in the written document, and
// everything else stays as it came.
TEST(CppJsonSpillConverter, ChangesMadeAfterReadingAreWrittenOverTheKeptMembers) {
  const Json::Value document = LoadData("null_and_empty_members.json");
  const std::unique_ptr<Data> data = Read(document);
  Spill* spill = data->GetSpill();

  // The access goes through at(), so a data file with too few triggers or events ends in an
  // exception and not in a read past the end.
  Trigger* trigger = spill->GetDAQData()->GetTriggerArrayPtr()->at(1);
  trigger->GetV1290ArrayPtr()->push_back(Hit(2, "{}"));
  spill->GetDAQData()->GetTriggerArrayPtr()->at(0) = new Trigger();
  spill->GetReconEvents()->at(0)->SetKLEvent(new KLEvent(Parse(R"({"cells": 3})")));
  spill->SetSpillNumber(13);

  // Starts from the document that was read and applies just the differences expected, so a kept
  // member that is lost or altered anywhere else also fails the comparison.
  Json::Value expected = document;
  expected["daq_event_type"] = "";
  // The event type above was not changed by this test; it is expected because the spill writes
  // that member in any case. The spill number is the one set by hand.
  expected["spill_number"] = 13;
  expected["daq_data"]["trigger"][0] = Json::Value(Json::objectValue);
  expected["daq_data"]["trigger"][1]["V1290"] = Parse(R"([{"part_event_number": 2}])");
  expected["recon_events"][0]["kl_event"] = Parse(R"({"cells": 3})");
  const Json::Value written = Write(*data);
  EXPECT_EQ(expected, written) << Text(written);

  // Replacing the recon events drops what the old list's events kept.
  spill->SetReconEvents(new std::vector<ReconEvent*>{new ReconEvent()});
  // The new event is empty, so the whole list shrinks to [{}] and the "kl_event" set earlier goes
  // with the old event. The rest of the expected document carries over from the first write.
  expected["recon_events"] = Parse("[{}]");
  const Json::Value rewritten = Write(*data);
  EXPECT_EQ(expected, rewritten) << Text(rewritten);
}

TEST(CppJsonSpillConverter, WritingLeavesTheRecordUnchangedAndGivesANewDocumentEachTime) {
  const std::unique_ptr<Data> data = Read(LoadData("physics_spill.json"));
  const CppJsonSpillConverter converter;
  const std::unique_ptr<Json::Value> first(converter.convert(data.get()));
  // The call operator must do the same as convert, and both must work on a const converter.
  const std::unique_ptr<Json::Value> second(converter(data.get()));
  // Each unique_ptr deletes its own document, so the two calls may not return the same pointer.
  ASSERT_NE(first.get(), second.get());
  EXPECT_EQ(*first, *second);
  (*first)["spill_number"] = 1;
  // The spill number read from the data file is 7. Setting it to 1 in the first document must
  // reach neither the record nor the second document, which shows that no values are shared
  // between them.
  EXPECT_EQ(7, data->GetSpill()->GetSpillNumber());
  EXPECT_EQ(7, (*second)["spill_number"].asInt());
}

}  // namespace
}  // namespace ZANT
