// Reading a Data record from its JSON document: what lands in the model, what is kept as
// it came, and how a document of the wrong shape is refused.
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
using testing_json::ExpectNullInputNames;
using testing_json::Text;

// The location that a refusal must carry however deep in the document the wrong member lies; the
// path in the message tells where that is.
const char kReaderLocation[] = "JsonCppSpillConverter::_convert";

// The converter returns a raw pointer that the caller owns. Several tests pass a temporary
// document and use the record after it is gone, so the record must not refer back to the document.
std::unique_ptr<Data> Read(const Json::Value& document) {
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&document));
}

// The written document is owned by the caller too, as the record is in Read.
std::unique_ptr<Json::Value> Write(const Data& data) {
  return std::unique_ptr<Json::Value>(CppJsonSpillConverter().convert(&data));
}

// The message of the Exceptions::Exception that reading the document raises, after
// checking that it is the reader's, or a note saying what happened instead.
std::string RefusalMessage(const Json::Value& document) {
  try {
    Read(document);
  } catch (const Exceptions::Exception& exc) {
    // These checks don't stop the helper: a wrong location or level is reported, and the message
    // still goes back for the caller to compare.
    EXPECT_EQ(kReaderLocation, exc.GetLocation());
    EXPECT_EQ(Exceptions::kRecoverable, exc.GetErrorLevel());
    // The text of what() is the location, a colon and the message, while GetMessage gives the
    // message alone. The tables below hold only the latter.
    EXPECT_EQ(std::string(kReaderLocation) + ": " + exc.GetMessage(), exc.what());
    return exc.GetMessage();
  } catch (const std::exception& exc) {
    // Returned and not rethrown, so that the caller's comparison fails with this text beside the
    // message it expected.
    return std::string("another exception: ") + exc.what();
  }
  // No expected message reads like this, so a document that should have been refused but was read
  // fails the comparison.
  return "accepted";
}

// A path such as "daq_data.trigger[0].V1290" into a document, made where it is missing.
Json::Value& At(Json::Value& root, const std::string& path) {
  // Moves down one step for each round of the loop. For "daq_data.trigger[0].V1290" it takes
  // "daq_data" up to the dot at 8, "trigger" up to the bracket at 16, index 0 with the closing
  // bracket at 18, then skips the dot at 19 and takes "V1290" to the end.
  Json::Value* value = &root;
  size_t at = 0;
  while (at < path.size()) {
    // A dot only separates steps. The first name has none before it, and a bracket may follow a
    // name directly, so the dot is optional.
    if (path[at] == '.') ++at;
    if (path[at] == '[') {
      const size_t close = path.find(']', at);
      // In jsoncpp this operator turns a null value into an array and lengthens the array to reach
      // the index, which is how missing elements come to be. A value of another type can't be
      // indexed so; the path has to fit what the document already holds.
      value = &(*value)[Json::ArrayIndex(std::atoi(path.substr(at + 1, close - at - 1).c_str()))];
      at = close + 1;
    } else {
      const size_t end = path.find_first_of(".[", at);
      // The last name has no dot or bracket after it, so it runs to the end of the path, and the
      // loop then ends.
      const size_t stop = end == std::string::npos ? path.size() : end;
      value = &(*value)[path.substr(at, stop - at)];
      at = stop;
    }
  }
  return *value;
}

TEST(JsonCppSpillConverter, IsNamedJsonCppConverterInTheNullInputError) {
  // The name expected is the one the converter gives itself in errors, which is shorter than the
  // class name.
  ExpectNullInputNames(JsonCppSpillConverter(), "JsonCppConverter");
}

TEST(JsonCppSpillConverter, ReadsEveryKnownMemberOfAPhysicsSpillIntoTheModel) {
  const Json::Value document = LoadData("physics_spill.json");
  const std::unique_ptr<Data> data = Read(document);
  const Spill* spill = data->GetSpill();
  ASSERT_NE(nullptr, spill);
  EXPECT_EQ(7, spill->GetSpillNumber());
  EXPECT_EQ("physics_event", spill->GetDaqEventType());
  // The errors are held as a JSON value, so the whole member is compared at once.
  EXPECT_EQ(document["errors"], spill->GetErrors());

  const Json::Value& daq_json = document["daq_data"];
  ASSERT_NE(nullptr, spill->GetDAQData());
  const std::vector<Trigger*>& triggers = *spill->GetDAQData()->GetTriggerArrayPtr();
  // An assertion that ends the test, since the loop indexes the document and the list side by
  // side; with different lengths the comparison would mean nothing.
  ASSERT_EQ(daq_json["trigger"].size(), triggers.size());
  for (Json::ArrayIndex t = 0; t < triggers.size(); ++t) {
    SCOPED_TRACE("trigger " + std::to_string(t));
    ASSERT_NE(nullptr, triggers[t]);
    const Json::Value& hits_json = daq_json["trigger"][t]["V1290"];
    const std::vector<V1290> hits = triggers[t]->GetV1290Array();
    ASSERT_EQ(hits_json.size(), hits.size());
    for (Json::ArrayIndex h = 0; h < hits.size(); ++h) {
      SCOPED_TRACE("hit " + std::to_string(h));
      // Presence is asked first, because the number alone doesn't tell a read value from an absent
      // one.
      ASSERT_TRUE(hits[h].HasPartEventNumber());
      EXPECT_EQ(hits_json[h]["part_event_number"].asInt(), hits[h].GetPartEventNumber());
      // The hit's other fields, and only those, are kept as they came.
      Json::Value other_fields = hits_json[h];
      other_fields.removeMember("part_event_number");
      EXPECT_EQ(other_fields, hits[h].GetOtherMembers());
    }
    // Same rule one level up: taking the one modelled member out of the trigger's JSON must leave
    // exactly what the trigger keeps.
    Json::Value other_members = daq_json["trigger"][t];
    other_members.removeMember("V1290");
    EXPECT_EQ(other_members, triggers[t]->GetOtherMembers());
  }
  Json::Value daq_others = daq_json;
  daq_others.removeMember("trigger");
  EXPECT_EQ(daq_others, spill->GetDAQData()->GetOtherMembers());

  ASSERT_NE(nullptr, spill->GetReconEvents());
  ASSERT_EQ(1u, spill->GetReconEvents()->size());
  const ReconEvent* event = spill->GetReconEvents()->at(0);
  const Json::Value& event_json = document["recon_events"][0];
  ASSERT_NE(nullptr, event);
  ASSERT_TRUE(event->HasPartEventNumber());
  EXPECT_EQ(event_json["part_event_number"].asInt(), event->GetPartEventNumber());
  // Each pair ties a member name to the getter that must return it. These records are opaque: the
  // model doesn't look inside them, so their content has to equal the member as a whole.
  const std::pair<const char*, const OpaqueRecord*> records[] = {
      {"tof_event", event->GetTOFEvent()},       {"trigger_event", event->GetTriggerEvent()},
      {"scifi_event", event->GetSciFiEvent()},   {"ckov_event", event->GetCkovEvent()},
      {"kl_event", event->GetKLEvent()},         {"emr_event", event->GetEMREvent()},
      {"global_event", event->GetGlobalEvent()}, {"cut_event", event->GetCutEvent()},
  };
  for (const auto& record : records) {
    SCOPED_TRACE(record.first);
    ASSERT_NE(nullptr, record.second);
    EXPECT_EQ(event_json[record.first], record.second->GetContent());
  }
  ASSERT_NE(nullptr, event->GetCutsList());
  const std::vector<ReconCutDataBase*>& cuts = *event->GetCutsList();
  ASSERT_EQ(event_json["cuts_list"].size(), cuts.size());
  for (Json::ArrayIndex c = 0; c < cuts.size(); ++c) {
    SCOPED_TRACE("cut " + std::to_string(c));
    ASSERT_NE(nullptr, cuts[c]);
    // A cut is opaque as well, and its position in the list is kept.
    EXPECT_EQ(event_json["cuts_list"][c], cuts[c]->GetContent());
  }
  // What remains of the event once its number, the eight records and the cut list have gone into
  // the model. The same holds for the spill on the next line.
  EXPECT_EQ(Parse(R"({"reconstruction_version": "2.0"})"), event->GetOtherMembers());
  EXPECT_EQ(Parse(R"({"record_kind": "spill", "run_number": 4321})"), spill->GetOtherMembers());
}

TEST(JsonCppSpillConverter, AbsentMembersTakeTheirDefaults) {
  // An empty object is the smallest document that is accepted; null is refused, as a later test
  // shows.
  const std::unique_ptr<Data> data = Read(Json::Value(Json::objectValue));
  const Spill* spill = data->GetSpill();
  ASSERT_NE(nullptr, spill);
  EXPECT_EQ(0, spill->GetSpillNumber());
  EXPECT_EQ("", spill->GetDaqEventType());
  EXPECT_EQ(nullptr, spill->GetDAQData());
  EXPECT_EQ(nullptr, spill->GetReconEvents());
  // Absent errors read as null, while an empty object in the document stays an empty object. The
  // two must differ, or the writer could not tell which of them to write back.
  EXPECT_TRUE(spill->GetErrors().isNull());
  EXPECT_EQ(Json::Value(Json::objectValue), spill->GetOtherMembers());

  // Here the containers exist but their known members are missing, so the defaults of the inner
  // records are seen: a hit with only a kept field, and an event with nothing in it.
  const std::unique_ptr<Data> sparse = Read(Parse(
      R"({"daq_data": {"trigger": [{"V1290": [{"geo": 1}]}]}, "recon_events": [{}]})"));
  const Trigger* trigger = sparse->GetSpill()->GetDAQData()->GetTriggerArray().at(0);
  ASSERT_NE(nullptr, trigger);
  // An absent number is told by this flag and not by a special value, since the whole int range is
  // valid for a number that was read.
  EXPECT_FALSE(trigger->GetV1290Array().at(0).HasPartEventNumber());
  const ReconEvent* event = sparse->GetSpill()->GetReconEvents()->at(0);
  EXPECT_FALSE(event->HasPartEventNumber());
  EXPECT_EQ(nullptr, event->GetTOFEvent());
  EXPECT_EQ(nullptr, event->GetCutEvent());
  EXPECT_EQ(nullptr, event->GetCutsList());
}

TEST(JsonCppSpillConverter, NullAndEmptyMembersAreKeptWhereTheModelCannotHoldThem) {
  const std::unique_ptr<Data> data = Read(LoadData("null_and_empty_members.json"));
  const Spill* spill = data->GetSpill();
  EXPECT_EQ(-12, spill->GetSpillNumber());
  EXPECT_EQ(Json::Value(Json::objectValue), spill->GetErrors());

  const std::vector<Trigger*>& triggers = spill->GetDAQData()->GetTriggerArray();
  ASSERT_EQ(4u, triggers.size());
  // A null in the trigger list stays as a null pointer in its place, so later triggers keep their
  // positions. Code that walks the list has to test each pointer.
  EXPECT_EQ(nullptr, triggers[0]);
  ASSERT_NE(nullptr, triggers[1]);
  EXPECT_TRUE(triggers[1]->GetV1290Array().empty());
  // The hit list is empty whether the member was absent or an empty array. The empty array is
  // therefore kept among the other members, from where it can be written back.
  EXPECT_EQ(Parse(R"({"V1290": []})"), triggers[1]->GetOtherMembers());
  ASSERT_NE(nullptr, triggers[3]);
  EXPECT_EQ(Json::Value(Json::objectValue), triggers[3]->GetOtherMembers());

  const std::vector<ReconEvent*>& events = *spill->GetReconEvents();
  ASSERT_EQ(3u, events.size());
  const ReconEvent& all_null = *events[0];
  EXPECT_EQ(nullptr, all_null.GetTOFEvent());
  EXPECT_EQ(nullptr, all_null.GetTriggerEvent());
  EXPECT_EQ(nullptr, all_null.GetSciFiEvent());
  EXPECT_EQ(nullptr, all_null.GetCkovEvent());
  EXPECT_EQ(nullptr, all_null.GetKLEvent());
  EXPECT_EQ(nullptr, all_null.GetEMREvent());
  EXPECT_EQ(nullptr, all_null.GetGlobalEvent());
  EXPECT_EQ(nullptr, all_null.GetCutEvent());
  EXPECT_EQ(nullptr, all_null.GetCutsList());
  // Eight records and the cut list make nine. A null pointer in the model also stands for an
  // absent member, so each explicit null is kept here to tell the two apart.
  EXPECT_EQ(9u, all_null.GetOtherMembers().size());
  for (const std::string& name : all_null.GetOtherMembers().getMemberNames()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(all_null.GetOtherMembers()[name].isNull());
  }
  // An empty cut list is a list the model holds, not a kept member.
  ASSERT_NE(nullptr, events[1]->GetCutsList());
  EXPECT_TRUE(events[1]->GetCutsList()->empty());
  EXPECT_EQ(Json::Value(Json::objectValue), events[1]->GetOtherMembers());

  // The event list is held by pointer, so an empty list differs from an absent one and nothing
  // needs to be kept. This is unlike the hits of a trigger above.
  const std::unique_ptr<Data> empty_list = Read(Parse(R"({"recon_events": []})"));
  ASSERT_NE(nullptr, empty_list->GetSpill()->GetReconEvents());
  EXPECT_TRUE(empty_list->GetSpill()->GetReconEvents()->empty());
  EXPECT_EQ(Json::Value(Json::objectValue), empty_list->GetSpill()->GetOtherMembers());

  const std::unique_ptr<Data> no_lists = Read(Parse(R"({"daq_data": null, "recon_events": null})"));
  EXPECT_EQ(nullptr, no_lists->GetSpill()->GetDAQData());
  EXPECT_EQ(nullptr, no_lists->GetSpill()->GetReconEvents());
  // The pointers are null just as for an empty document; only these kept members show that the
  // document named both.
  EXPECT_EQ(Parse(R"({"daq_data": null, "recon_events": null})"),
            no_lists->GetSpill()->GetOtherMembers());
}

TEST(JsonCppSpillConverter, TheReadDocumentIsLeftUnchanged) {
  const Json::Value document = LoadData("physics_spill.json");
  const Json::Value before = document;
  // The record is dropped at once, so the comparison below covers its deletion as well as the
  // reading. A document given to convert can be used again, which convert_moving does not promise.
  Read(document);
  EXPECT_EQ(before, document);
}

// A document and the exact message it must raise: the path of the wrong value, a colon, and what
// was expected there.
struct Refusal {
  const char* document;
  const char* message;
};

TEST(JsonCppSpillConverter, AWrongTypedKnownMemberIsRefusedNamingItsPath) {
  // Type decides before value: 7.0, 5.0 and 1e3 are whole numbers, but jsoncpp holds them as
  // doubles, so they are refused as not being integers. Only a true integer gets as far as the
  // range check, as 10000000000 does. Null is also judged by place: it is allowed as a trigger,
  // but not as a hit or an event. Where valid elements come first, as in [{}, null, 5], the path
  // must give the index of the wrong one, here 2.
  const Refusal cases[] = {
      {R"({"spill_number": "7"})", "spill_number: expected an integer"},
      {R"({"spill_number": 7.0})", "spill_number: expected an integer"},
      {R"({"spill_number": 7.5})", "spill_number: expected an integer"},
      {R"({"spill_number": true})", "spill_number: expected an integer"},
      {R"({"spill_number": null})", "spill_number: expected an integer"},
      {R"({"spill_number": [7]})", "spill_number: expected an integer"},
      {R"({"daq_event_type": 3})", "daq_event_type: expected a string"},
      {R"({"daq_event_type": null})", "daq_event_type: expected a string"},
      {R"({"daq_data": []})", "daq_data: expected an object or null"},
      {R"({"daq_data": "none"})", "daq_data: expected an object or null"},
      {R"({"daq_data": {"trigger": {}}})", "daq_data.trigger: expected an array"},
      {R"({"daq_data": {"trigger": null}})", "daq_data.trigger: expected an array"},
      {R"({"daq_data": {"trigger": [{}, null, 5]}})",
       "daq_data.trigger[2]: expected an object or null"},
      {R"({"daq_data": {"trigger": [[]]}})", "daq_data.trigger[0]: expected an object or null"},
      {R"({"daq_data": {"trigger": [{"V1290": {}}]}})",
       "daq_data.trigger[0].V1290: expected an array"},
      {R"({"daq_data": {"trigger": [{"V1290": null}]}})",
       "daq_data.trigger[0].V1290: expected an array"},
      {R"({"daq_data": {"trigger": [{"V1290": [{}, null]}]}})",
       "daq_data.trigger[0].V1290[1]: expected an object"},
      {R"({"daq_data": {"trigger": [null, {}, {"V1290": [{"part_event_number": "5"}]}]}})",
       "daq_data.trigger[2].V1290[0].part_event_number: expected an integer"},
      {R"({"daq_data": {"trigger": [{"V1290": [{"part_event_number": 5.0}]}]}})",
       "daq_data.trigger[0].V1290[0].part_event_number: expected an integer"},
      {R"({"daq_data": {"trigger": [{"V1290": [{"part_event_number": 1e3}]}]}})",
       "daq_data.trigger[0].V1290[0].part_event_number: expected an integer"},
      {R"({"daq_data": {"trigger": [{"V1290": [{"part_event_number": null}]}]}})",
       "daq_data.trigger[0].V1290[0].part_event_number: expected an integer"},
      {R"({"daq_data": {"trigger": [{"V1290": [{"part_event_number": 10000000000}]}]}})",
       "daq_data.trigger[0].V1290[0].part_event_number: integer out of range"},
      {R"({"recon_events": {}})", "recon_events: expected an array or null"},
      {R"({"recon_events": 0})", "recon_events: expected an array or null"},
      {R"({"recon_events": [{}, null]})", "recon_events[1]: expected an object"},
      {R"({"recon_events": [[]]})", "recon_events[0]: expected an object"},
      {R"({"recon_events": [{"part_event_number": 1.5}]})",
       "recon_events[0].part_event_number: expected an integer"},
      {R"({"recon_events": [{"part_event_number": -2147483649}]})",
       "recon_events[0].part_event_number: integer out of range"},
      {R"({"recon_events": [{}, {"tof_event": []}]})",
       "recon_events[1].tof_event: expected an object or null"},
      {R"({"recon_events": [{"trigger_event": 1}]})",
       "recon_events[0].trigger_event: expected an object or null"},
      {R"({"recon_events": [{"scifi_event": "x"}]})",
       "recon_events[0].scifi_event: expected an object or null"},
      {R"({"recon_events": [{"ckov_event": false}]})",
       "recon_events[0].ckov_event: expected an object or null"},
      {R"({"recon_events": [{"kl_event": [{}]}]})",
       "recon_events[0].kl_event: expected an object or null"},
      {R"({"recon_events": [{"emr_event": 0.5}]})",
       "recon_events[0].emr_event: expected an object or null"},
      {R"({"recon_events": [{"global_event": ""}]})",
       "recon_events[0].global_event: expected an object or null"},
      {R"({"recon_events": [{"cut_event": []}]})",
       "recon_events[0].cut_event: expected an object or null"},
      {R"({"recon_events": [{"cuts_list": {}}]})",
       "recon_events[0].cuts_list: expected an array or null"},
      {R"({"errors": []})", "errors: expected an object"},
      {R"({"errors": null})", "errors: expected an object"},
      {R"({"errors": "none"})", "errors: expected an object"},
      // Refused after much of the record was built: nothing built may leak.
      {R"({"daq_data": {"trigger": [{"V1290": [{"part_event_number": 1}]}, null]},
           "recon_events": [{"tof_event": {}, "cuts_list": [1, 2]}, {"cut_event": 3}]})",
       "recon_events[1].cut_event: expected an object or null"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.document);
    // The whole message is compared, so a change of wording or of path notation in the reader
    // shows up here.
    EXPECT_EQ(refusal.message, RefusalMessage(Parse(refusal.document)));
  }
}

TEST(JsonCppSpillConverter, IntegersAreReadOnlyWithinIntRange) {
  struct Number {
    Json::Value value;
    const char* refusal;  // null when the number is read
  };
  // The limits of a 32-bit int and their neighbours, in each integer type jsoncpp can hold. The
  // type doesn't matter if the value fits: 2147483647 is read as signed and as unsigned, and
  // 2147483648 is refused as both. The smallest int is written as a subtraction because 2147483648
  // is no int literal that could be negated.
  const Number numbers[] = {
      {Json::Value(2147483647), nullptr},
      {Json::Value(-2147483647 - 1), nullptr},
      {Json::Value(Json::UInt(2147483647u)), nullptr},
      {Json::Value(-1), nullptr},
      {Json::Value(Json::Int64(2147483648LL)), "integer out of range"},
      {Json::Value(Json::Int64(-2147483649LL)), "integer out of range"},
      {Json::Value(Json::UInt(2147483648u)), "integer out of range"},
      {Json::Value(Json::UInt64(18446744073709551615ULL)), "integer out of range"},
      {Json::Value(Json::Int64(-9223372036854775807LL - 1)), "integer out of range"},
      {Json::Value(7.0), "expected an integer"},
      {Json::Value(-0.0), "expected an integer"},
  };
  // Where a number is put, and how it is read back from the model. The lambdas capture nothing, so
  // they convert to plain function pointers.
  struct Member {
    const char* path;
    int (*read)(const Spill& spill);
  };
  const Member members[] = {
      {"spill_number", [](const Spill& spill) { return spill.GetSpillNumber(); }},
      {"daq_data.trigger[0].V1290[0].part_event_number",
       [](const Spill& spill) {
         // Nothing is checked for null on the way, since it runs only on a record read from a
         // document that holds this very path.
         return spill.GetDAQData()->GetTriggerArray()[0]->GetV1290Array()[0].GetPartEventNumber();
       }},
      {"recon_events[0].part_event_number",
       [](const Spill& spill) { return spill.GetReconEvents()->at(0)->GetPartEventNumber(); }},
  };
  for (const Member& member : members) {
    for (const Number& number : numbers) {
      SCOPED_TRACE(std::string(member.path) + " = " + Text(number.value));
      Json::Value document(Json::objectValue);
      // Starting from an empty object, At makes the containers on the way. The second path gives
      // one trigger with one hit that holds nothing but the number.
      At(document, member.path) = number.value;
      if (number.refusal == nullptr) {
        const std::unique_ptr<Data> data = Read(document);
        // The widest integer type takes every number that is to be read, signed or unsigned, so a
        // value cut short by the reader could not compare equal.
        EXPECT_EQ(number.value.asLargestInt(), member.read(*data->GetSpill()));
      } else {
        // The path given to At is also the one the reader must report, so both have to use the
        // same notation.
        EXPECT_EQ(std::string(member.path) + ": " + number.refusal, RefusalMessage(document));
      }
    }
  }
}

TEST(JsonCppSpillConverter, ADocumentThatIsNotAnObjectIsRefused) {
  // The string "{}" looks like an object but is not parsed again, and an array is refused even if
  // its element would be a good document. The first value is null, which jsoncpp lets pass for an
  // empty object in many calls; the reader must not.
  const Json::Value documents[] = {
      Json::Value(),          Json::Value(Json::arrayValue), Json::Value(5),
      Json::Value(5.5),       Json::Value("{}"),             Json::Value(true),
      Parse(R"([{"spill_number": 1}])"),
  };
  for (const Json::Value& document : documents) {
    SCOPED_TRACE(Text(document));
    // The root has no path of its own, so the message calls it "document".
    EXPECT_EQ("document: expected an object", RefusalMessage(document));
  }
}

// Whatever stands at a known member, the reader either builds a record that is written back
// as the same document, or refuses it naming a path at or below that member; nothing else.
TEST(JsonCppSpillConverter, AnyValueAtAnyKnownMemberIsReadBackOrRefusedByPath) {
  const Json::Value base = LoadData("physics_spill.json");
  // Besides the known members there are three the model has no place for: unpacking_errors,
  // reconstruction_version and run_number. Any value is valid there and must come back unchanged.
  const char* paths[] = {
      "spill_number",
      "daq_event_type",
      "daq_data",
      "daq_data.trigger",
      "daq_data.trigger[1]",
      "daq_data.trigger[1].V1290",
      "daq_data.trigger[1].V1290[0]",
      "daq_data.trigger[1].V1290[0].part_event_number",
      "daq_data.unpacking_errors",
      "recon_events",
      "recon_events[0]",
      "recon_events[0].part_event_number",
      "recon_events[0].tof_event",
      "recon_events[0].trigger_event",
      "recon_events[0].scifi_event",
      "recon_events[0].ckov_event",
      "recon_events[0].kl_event",
      "recon_events[0].emr_event",
      "recon_events[0].global_event",
      "recon_events[0].cut_event",
      "recon_events[0].cuts_list",
      "recon_events[0].cuts_list[1]",
      "recon_events[0].reconstruction_version",
      "errors",
      "run_number",
  };
  // Each value fits some members and not others. 4294967296 is 2 to the 32nd, which would become 0
  // if cut to 32 bits, so an integer member has to refuse it. The last object has both a hit list
  // and a trigger list: put at daq_data, its trigger is modelled and its V1290 kept; put at a
  // trigger, it is the other way round.
  const Json::Value values[] = {
      Json::Value(),
      Json::Value(false),
      Json::Value(3),
      Json::Value(Json::Int64(4294967296LL)),
      Json::Value(2.5),
      Json::Value("text"),
      Json::Value(Json::arrayValue),
      Parse("[null]"),
      Parse("[{}]"),
      Parse("[[]]"),
      Json::Value(Json::objectValue),
      Parse(R"({"V1290": [{"part_event_number": 3}], "trigger": [{}]})"),
  };
  for (const char* path : paths) {
    for (const Json::Value& value : values) {
      SCOPED_TRACE(std::string(path) + " = " + Text(value));
      // A fresh copy for each value, so that one replacement never meets the traces of another.
      Json::Value document = base;
      At(document, path) = value;
      try {
        const std::unique_ptr<Data> data = Read(document);
        const std::unique_ptr<Json::Value> written = Write(*data);
        // Equality with the document covers reader and writer together: a member lost, added or
        // changed by either one fails here.
        EXPECT_EQ(document, *written) << Text(*written);
      } catch (const Exceptions::Exception& exc) {
        // The writer runs inside the same try, so this also makes sure that a refusal came from
        // the reader.
        EXPECT_EQ(kReaderLocation, exc.GetLocation());
        // A search backwards from position 0 can match only at the start, so 0 means that the
        // message begins with the path. What follows is left open, as the fault may lie deeper:
        // with [[]] at daq_data.trigger the message names daq_data.trigger[0].
        EXPECT_EQ(0u, exc.GetMessage().rfind(path, 0)) << exc.GetMessage();
      }
    }
  }
}

}  // namespace
}  // namespace ZANT
