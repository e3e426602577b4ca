// The spill's text written straight from the record against the document of the spill built
// from the records' getters alone, as docs/data-format.md tells what is written, and written
// whole by the value writer (held against jsoncpp's writer and Python's json in
// JsonTextWriterTest.cc): the same bytes for every document of the fuzz corpus, its
// regressions and the golden data, with and without the recon events that the mapper adds,
// and for records of generated shapes. A document read from text is its own oracle too.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "core/records/Data.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonTextWriter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "core/spilljson/SpillJsonWriter.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

namespace fs = std::filesystem;
using testing_json::Parse;

// A list of owned pointers as an array of the items' documents, a null pointer as null.
template <class Item, class DocumentOfItem>
Json::Value ListDocument(const std::vector<Item*>& items, DocumentOfItem document_of) {
  Json::Value list(Json::arrayValue);
  for (const Item* item : items) list.append(item != nullptr ? document_of(*item) : Json::Value());
  return list;
}

// Each record's document is its kept members with the model's own members set over them,
// a member only where the model holds something.
Json::Value HitDocument(const V1290& hit) {
  Json::Value document = hit.GetOtherMembers();
  if (hit.HasPartEventNumber()) document["part_event_number"] = hit.GetPartEventNumber();
  return document;
}

Json::Value TriggerDocument(const Trigger& trigger) {
  Json::Value document = trigger.GetOtherMembers();
  const std::vector<V1290> hits = trigger.GetV1290Array();
  if (!hits.empty()) {
    Json::Value& list = document["V1290"] = Json::Value(Json::arrayValue);
    for (const V1290& hit : hits) list.append(HitDocument(hit));
  }
  return document;
}

Json::Value ReconEventDocument(const ReconEvent& event) {
  Json::Value document = event.GetOtherMembers();
  if (event.HasPartEventNumber()) document["part_event_number"] = event.GetPartEventNumber();
  const std::pair<const char*, const OpaqueRecord*> records[] = {
      {"tof_event", event.GetTOFEvent()},       {"trigger_event", event.GetTriggerEvent()},
      {"scifi_event", event.GetSciFiEvent()},   {"ckov_event", event.GetCkovEvent()},
      {"kl_event", event.GetKLEvent()},         {"emr_event", event.GetEMREvent()},
      {"global_event", event.GetGlobalEvent()}, {"cut_event", event.GetCutEvent()}};
  for (const auto& [name, record] : records) {
    if (record != nullptr) document[name] = record->GetContent();
  }
  if (const std::vector<ReconCutDataBase*>* cuts = event.GetCutsList()) {
    document["cuts_list"] =
        ListDocument(*cuts, [](const ReconCutDataBase& cut) { return cut.GetContent(); });
  }
  return document;
}

Json::Value SpillDocument(const Spill& spill) {
  Json::Value document = spill.GetOtherMembers();
  if (const DAQData* daq_data = spill.GetDAQData()) {
    Json::Value& daq_document = document["daq_data"] = daq_data->GetOtherMembers();
    if (!daq_data->GetTriggerArray().empty()) {
      daq_document["trigger"] = ListDocument(daq_data->GetTriggerArray(), TriggerDocument);
    }
  }
  document["daq_event_type"] = spill.GetDaqEventType();
  if (!spill.GetErrors().isNull()) document["errors"] = spill.GetErrors();
  if (const std::vector<ReconEvent*>* events = spill.GetReconEvents()) {
    document["recon_events"] = ListDocument(*events, ReconEventDocument);
  }
  document["spill_number"] = spill.GetSpillNumber();
  return document;
}

std::string TextOf(const Json::Value& document) {
  std::string text;
  JsonTextWriter(&text).WriteValue(document);
  return text;
}

std::string DirectText(const Spill& spill) {
  std::string text;
  SpillJsonWriter::Append(spill, &text);
  return text;
}

void ExpectWrittenAsItsDocument(const Data& data) {
  ASSERT_NE(nullptr, data.GetSpill());
  EXPECT_EQ(TextOf(SpillDocument(*data.GetSpill())), DirectText(*data.GetSpill()));
}

std::unique_ptr<Data> DataOf(Spill* spill) {
  std::unique_ptr<Data> data(new Data());
  data->SetSpill(spill);
  return data;
}

// What the mapper does to a physics spill: one event per trigger, every record empty.
void AddReconEvents(Spill* spill) {
  auto* events = new std::vector<ReconEvent*>();
  spill->SetReconEvents(events);
  if (spill->GetDAQData() == nullptr) return;
  for (Trigger* trigger : spill->GetDAQData()->GetTriggerArray()) {
    auto* event = new ReconEvent();
    events->push_back(event);
    if (trigger == nullptr || trigger->GetV1290ArrayPtr()->empty()) continue;
    event->SetPartEventNumber(trigger->GetV1290ArrayPtr()->front().GetPartEventNumber());
    event->SetTOFEvent(new TOFEvent());
    event->SetTriggerEvent(new TriggerEvent());
    event->SetSciFiEvent(new SciFiEvent());
    event->SetCkovEvent(new CkovEvent());
    event->SetKLEvent(new KLEvent());
    event->SetEMREvent(new EMREvent());
    event->SetGlobalEvent(new GlobalEvent());
    event->SetCutEvent(new Cuts());
    event->SetCutsList(new std::vector<ReconCutDataBase*>());
  }
}

// The JSON texts of a folder: each file whole, and each line of a .jsonl file.
std::vector<std::string> TextsIn(const fs::path& folder) {
  std::vector<std::string> texts;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (entry.path().extension() != ".jsonl") {
      texts.push_back(bytes);
      continue;
    }
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) texts.push_back(line);
  }
  return texts;
}

// A document read is written back as itself, with the two members that are always written
// added where absent; and as its records hold it, before and after the mapper's recon
// events are added.
TEST(SpillJsonWriter, WritesEveryDocumentOfTheCorpusAndTheGoldenDataBack) {
  const char* const folders[] = {ZANT_FUZZ_DIR "/corpus", ZANT_FUZZ_DIR "/regressions",
                                 ZANT_TEST_DATA_DIR};
  int compared = 0;
  for (const char* folder : folders) {
    for (const std::string& text : TextsIn(folder)) {
      Json::Value document;
      std::unique_ptr<Data> data;
      try {
        document = Parse(text);
        data.reset(JsonCppSpillConverter().convert(&document));
      } catch (const Exceptions::Exception&) {
        continue;  // not the document of a spill
      }
      SCOPED_TRACE(std::string(folder) + ": " + text.substr(0, 300));
      if (!document.isMember("daq_event_type")) document["daq_event_type"] = "";
      if (!document.isMember("spill_number")) document["spill_number"] = 0;
      EXPECT_EQ(TextOf(document), DirectText(*data->GetSpill()));
      ExpectWrittenAsItsDocument(*data);
      AddReconEvents(data->GetSpill());
      ExpectWrittenAsItsDocument(*data);
      ++compared;
    }
  }
  EXPECT_GE(compared, 40) << "documents of spills found";
}

// Values at the edges of what a document can hold, kept in the records.
class EdgeValues {
 public:
  EdgeValues() {
    const double kInfinity = std::numeric_limits<double>::infinity();
    std::string every_control_byte;
    for (int byte = 0; byte < 0x20; ++byte) every_control_byte += static_cast<char>(byte);
    scalars_ = {
        Json::Value(), Json::Value(true), Json::Value(false), Json::Value(0), Json::Value(-1),
        Json::Value(std::numeric_limits<int>::min()),
        Json::Value(Json::Int64(std::numeric_limits<std::int64_t>::min())),
        Json::Value(Json::Int64(std::numeric_limits<std::int64_t>::max())), Json::Value(7u),
        Json::Value(Json::UInt64(std::numeric_limits<std::uint64_t>::max())),
        Json::Value(0.1), Json::Value(1e300), Json::Value(5e-324), Json::Value(-0.0),
        Json::Value(1e21), Json::Value(3.0), Json::Value(9007199254740992.0),
        Json::Value(kInfinity), Json::Value(-kInfinity),
        Json::Value(std::numeric_limits<double>::quiet_NaN()), Json::Value(""),
        Json::Value(every_control_byte), Json::Value(std::string("a\0b", 3)),
        Json::Value("del \x7f, \xe2\x80\xa8, caf\xc3\xa9, \xf0\x9f\x98\x80"),
        Json::Value("bad \xff \x80 \xc3"), Json::Value("\xed\xa0\x80 \xf7\xbf\xbf\xbf \xe2\x80"),
        Json::Value("\"\\/")};
    // Every model member's name, and names that sort next to them.
    keys_ = {"spill_number", "daq_event_type", "daq_data", "recon_events", "errors",
             "trigger", "V1290", "part_event_number", "tof_event", "trigger_event",
             "scifi_event", "ckov_event", "kl_event", "emr_event", "global_event",
             "cut_event", "cuts_list", "", "a", "Z", "daq_", "daq_d", "daq_datb", "cut_",
             "cuts", "cuts_list_", "V", "V1290a", "v1290", "part", "tof_event\x7f",
             std::string("spill_number\0", 13), "\xc3\xa9", "\xff", "\x01"};
  }

  const Json::Value& Scalar(std::mt19937* random) const {
    return scalars_[(*random)() % scalars_.size()];
  }
  const std::string& Key(std::mt19937* random) const { return keys_[(*random)() % keys_.size()]; }
  const std::vector<std::string>& Keys() const { return keys_; }

  // A value of up to `depth` levels of arrays and objects.
  Json::Value Tree(std::mt19937* random, int depth) const {
    const unsigned kind = depth > 0 ? (*random)() % 6 : 0;
    if (kind < 3) return Scalar(random);
    const int size = static_cast<int>((*random)() % 4);
    Json::Value tree(kind == 3 ? Json::arrayValue : Json::objectValue);
    for (int i = 0; i < size; ++i) {
      if (kind == 3) {
        tree.append(Tree(random, depth - 1));
      } else {
        tree[Key(random)] = Tree(random, depth - 1);
      }
    }
    return tree;
  }

  // What a record keeps: mostly an object whose names meet the model's, at times
  // something else, which is not written.
  Json::Value Kept(std::mt19937* random) const {
    if ((*random)() % 8 == 0) return Tree(random, 1);
    Json::Value kept(Json::objectValue);
    for (int i = static_cast<int>((*random)() % 5); i > 0; --i) kept[Key(random)] = Tree(random, 2);
    return kept;
  }

 private:
  std::vector<Json::Value> scalars_;
  std::vector<std::string> keys_;
};

bool OneIn(std::mt19937* random, unsigned n) { return (*random)() % n == 0; }

// A spill of random shape: every optional part present or not, lists null, empty or with
// null entries, kept members everywhere, colliding with the model's.
Spill* RandomSpill(const EdgeValues& edges, std::mt19937* random) {
  const int kNumbers[] = {0, 7, -1, std::numeric_limits<int>::min(),
                          std::numeric_limits<int>::max()};
  auto number = [&]() { return kNumbers[(*random)() % 5]; };
  auto* spill = new Spill();
  spill->SetSpillNumber(number());
  const Json::Value& type = edges.Scalar(random);
  spill->SetDaqEventType(OneIn(random, 2) ? "physics_event" : type.isString() ? type.asString() : "");
  spill->SetOtherMembers(edges.Kept(random));
  if (!OneIn(random, 3)) spill->SetErrors(OneIn(random, 2) ? Json::Value(Json::objectValue)
                                                           : edges.Tree(random, 2));
  if (!OneIn(random, 4)) {
    auto* daq_data = new DAQData();
    daq_data->SetOtherMembers(edges.Kept(random));
    std::vector<Trigger*> triggers;
    for (int t = static_cast<int>((*random)() % 4); t > 0; --t) {
      if (OneIn(random, 5)) {
        triggers.push_back(nullptr);
        continue;
      }
      auto* trigger = new Trigger();
      trigger->SetOtherMembers(edges.Kept(random));
      std::vector<V1290> hits((*random)() % 3);
      for (V1290& hit : hits) {
        if (!OneIn(random, 3)) hit.SetPartEventNumber(number());
        hit.SetOtherMembers(edges.Kept(random));
      }
      trigger->SetV1290Array(std::move(hits));
      triggers.push_back(trigger);
    }
    daq_data->SetTriggerArray(std::move(triggers));
    spill->SetDAQData(daq_data);
  }
  if (!OneIn(random, 4)) {
    auto* events = new std::vector<ReconEvent*>();
    spill->SetReconEvents(events);
    for (int e = static_cast<int>((*random)() % 4); e > 0; --e) {
      if (OneIn(random, 5)) {
        events->push_back(nullptr);
        continue;
      }
      auto* event = new ReconEvent();
      events->push_back(event);
      if (!OneIn(random, 3)) event->SetPartEventNumber(number());
      auto content = [&]() { return OneIn(random, 3) ? edges.Tree(random, 2) : edges.Kept(random); };
      if (OneIn(random, 2)) event->SetTOFEvent(new TOFEvent(content()));
      if (OneIn(random, 2)) event->SetTriggerEvent(new TriggerEvent(content()));
      if (OneIn(random, 2)) event->SetSciFiEvent(new SciFiEvent(content()));
      if (OneIn(random, 2)) event->SetCkovEvent(new CkovEvent(content()));
      if (OneIn(random, 2)) event->SetKLEvent(new KLEvent(content()));
      if (OneIn(random, 2)) event->SetEMREvent(new EMREvent(content()));
      if (OneIn(random, 2)) event->SetGlobalEvent(new GlobalEvent(content()));
      if (OneIn(random, 2)) event->SetCutEvent(new Cuts(content()));
      if (OneIn(random, 2)) {
        auto* cuts = new std::vector<ReconCutDataBase*>();
        event->SetCutsList(cuts);
        for (int c = static_cast<int>((*random)() % 3); c > 0; --c) {
          cuts->push_back(OneIn(random, 4) ? nullptr : new ReconCutDataBase(content()));
        }
      }
      event->SetOtherMembers(edges.Kept(random));
    }
  }
  return spill;
}

TEST(SpillJsonWriter, WritesRecordsOfRandomShapes) {
  const EdgeValues edges;
  for (unsigned seed = 0; seed < 2000; ++seed) {
    std::mt19937 random(seed);
    const std::unique_ptr<Data> data = DataOf(RandomSpill(edges, &random));
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectWrittenAsItsDocument(*data);
    if (HasFailure()) return;  // one case is enough to read
  }
}

// Every kept name at every depth, each beside the model's member of that name, whether the
// model holds the member or not: the model's wins, and a kept one stands where the model
// holds nothing.
TEST(SpillJsonWriter, MergesKeptMembersWithTheModelsAtEveryDepth) {
  const EdgeValues edges;
  Json::Value kept(Json::objectValue);
  for (const std::string& key : edges.Keys()) kept[key] = "kept " + key;
  for (int model_holds = 0; model_holds < 2; ++model_holds) {
    SCOPED_TRACE(model_holds ? "the model holds every member" : "the model holds none");
    auto* spill = new Spill();
    const std::unique_ptr<Data> data = DataOf(spill);
    spill->SetOtherMembers(kept);
    V1290 hit;
    hit.SetOtherMembers(kept);
    auto* trigger = new Trigger();
    trigger->SetOtherMembers(kept);
    auto* daq_data = new DAQData();
    daq_data->SetOtherMembers(kept);
    spill->SetDAQData(daq_data);
    auto* event = new ReconEvent();
    event->SetOtherMembers(kept);
    if (model_holds) {
      hit.SetPartEventNumber(4);
      trigger->SetV1290Array({hit, hit});
      daq_data->SetTriggerArray({trigger, nullptr});
      spill->SetReconEvents(new std::vector<ReconEvent*>{event, nullptr});
      event->SetPartEventNumber(4);
      event->SetTOFEvent(new TOFEvent(kept));
      event->SetTriggerEvent(new TriggerEvent());
      event->SetSciFiEvent(new SciFiEvent());
      event->SetCkovEvent(new CkovEvent());
      event->SetKLEvent(new KLEvent());
      event->SetEMREvent(new EMREvent());
      event->SetGlobalEvent(new GlobalEvent());
      event->SetCutEvent(new Cuts());
      event->SetCutsList(new std::vector<ReconCutDataBase*>{new ReconCutDataBase(kept)});
      spill->SetErrors(kept);
    } else {
      // Each record whose model holds nothing, inside a list the model does hold.
      daq_data->SetTriggerArray({trigger});
      trigger->SetV1290Array({hit});
      spill->SetReconEvents(new std::vector<ReconEvent*>{event});
    }
    ExpectWrittenAsItsDocument(*data);
  }
}

TEST(SpillJsonWriter, WritesEmptyAndNullLists) {
  auto* spill = new Spill();
  const std::unique_ptr<Data> data = DataOf(spill);
  ExpectWrittenAsItsDocument(*data);  // {"daq_event_type":"","spill_number":0}
  EXPECT_EQ(R"({"daq_event_type":"","spill_number":0})", DirectText(*spill));

  spill->SetDAQData(new DAQData());
  spill->SetReconEvents(new std::vector<ReconEvent*>());
  spill->SetErrors(Json::Value(Json::objectValue));
  ExpectWrittenAsItsDocument(*data);
  EXPECT_EQ(R"({"daq_data":{},"daq_event_type":"","errors":{},"recon_events":[],)"
            R"("spill_number":0})",
            DirectText(*spill));

  auto* event = new ReconEvent();
  event->SetCutsList(new std::vector<ReconCutDataBase*>{nullptr});
  spill->SetReconEvents(new std::vector<ReconEvent*>{nullptr, event, new ReconEvent()});
  spill->GetDAQData()->SetTriggerArray({nullptr, new Trigger()});
  ExpectWrittenAsItsDocument(*data);
}

TEST(SpillJsonWriter, AppendsToWhatTheTextHeld) {
  Spill spill;
  spill.SetSpillNumber(-3);
  std::string text = "[";
  SpillJsonWriter::Append(spill, &text);
  EXPECT_EQ(R"([{"daq_event_type":"","spill_number":-3})", text);
}

}  // namespace
}  // namespace ZANT
