// The event records: deep, independent copies, and setters that take ownership and
// delete what they replace. The sanitizer build proves the absence of leaks and double
// deletes; counted records show the deletions directly.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"

namespace ZANT {
namespace {

// Records that count their own deletions.
int deleted_records = 0;

// The destructor overrides a virtual one, so a delete through a plain TOFEvent pointer, which is
// how a ReconEvent holds it, still raises the count.
class CountedTOFEvent : public TOFEvent {
 public:
  ~CountedTOFEvent() override { ++deleted_records; }
};

class CountedCut : public ReconCutDataBase {
 public:
  ~CountedCut() override { ++deleted_records; }
};

class RecordsTest : public ::testing::Test {
 protected:
  // The counter is shared by the whole file and the tests expect absolute totals, so it must go
  // back to zero before each test.
  void SetUp() override { deleted_records = 0; }
};

// Builds an object with one member: Content("tof", 1) is {"tof": 1}. MakeFullSpill uses a
// different key or value from place to place, so a value copied to the wrong record shows up as a
// mismatch.
Json::Value Content(const char* key, int value) {
  Json::Value content(Json::objectValue);
  content[key] = value;
  return content;
}

// A spill with something in every member: two triggers with hits and a null trigger
// between them, two recon events with every record and a cut list with a null entry.
Spill* MakeFullSpill() {
  // The spill stays owned here until the final release, which hands it to the caller to delete or
  // to pass to a setter.
  std::unique_ptr<Spill> spill(new Spill());
  spill->SetSpillNumber(21);
  spill->SetDaqEventType("physics_event");
  spill->SetErrors(Content("errors", 1));
  spill->SetOtherMembers(Content("run_number", 5));

  std::vector<Trigger*> triggers;
  for (int t = 0; t < 2; ++t) {
    Trigger* trigger = new Trigger();
    // The first hit gets a part event number and no other members, the second the reverse, so a
    // copy can be checked for both a number that is set and one that is not.
    std::vector<V1290> hits(2);
    hits[0].SetPartEventNumber(t);
    hits[1].SetOtherMembers(Content("channel", t));
    trigger->SetV1290Array(hits);
    trigger->SetOtherMembers(Content("trigger", t));
    triggers.push_back(trigger);
    // The null goes in after the first trigger, which gives the order trigger 0, null, trigger 1.
    // The trigger numbered 1 is therefore at index 2, and ExpectFullSpillCopy relies on that.
    if (t == 0) triggers.push_back(nullptr);
  }
  std::unique_ptr<DAQData> daq_data(new DAQData());
  daq_data->SetTriggerArray(triggers);
  daq_data->SetOtherMembers(Content("daq", 1));
  // Release gives up ownership just as the setter takes it; keeping the pointer in both places
  // would delete the DAQ data twice.
  spill->SetDAQData(daq_data.release());

  std::unique_ptr<std::vector<ReconEvent*>> events(new std::vector<ReconEvent*>());
  for (int e = 0; e < 2; ++e) {
    ReconEvent* event = new ReconEvent();
    events->push_back(event);
    event->SetPartEventNumber(e);
    event->SetTOFEvent(new TOFEvent(Content("tof", e)));
    event->SetTriggerEvent(new TriggerEvent(Content("trigger", e)));
    event->SetSciFiEvent(new SciFiEvent(Content("scifi", e)));
    event->SetCkovEvent(new CkovEvent(Content("ckov", e)));
    event->SetKLEvent(new KLEvent(Content("kl", e)));
    event->SetEMREvent(new EMREvent(Content("emr", e)));
    event->SetGlobalEvent(new GlobalEvent(Content("global", e)));
    event->SetCutEvent(new Cuts(Content("cuts", e)));
    event->SetCutsList(new std::vector<ReconCutDataBase*>{
        new ReconCutDataBase(Content("cut", e)), nullptr});
    event->SetOtherMembers(Content("event", e));
  }
  spill->SetReconEvents(events.release());
  return spill.release();
}

// Checks that `copy` holds what MakeFullSpill made, in objects of its own.
void ExpectFullSpillCopy(const Spill& copy, const Spill& original) {
  // The literals from here on repeat the values in MakeFullSpill, so the two functions have to
  // change together.
  EXPECT_EQ(21, copy.GetSpillNumber());
  EXPECT_EQ("physics_event", copy.GetDaqEventType());
  EXPECT_EQ(Content("errors", 1), copy.GetErrors());
  EXPECT_EQ(Content("run_number", 5), copy.GetOtherMembers());

  // A failed ASSERT leaves this helper alone, not the test that called it. It stops the
  // dereferences below from reaching a null pointer, while the caller carries on.
  ASSERT_NE(nullptr, copy.GetDAQData());
  // Equal content would also be found if both sides held the same object, so the addresses are
  // compared as well.
  EXPECT_NE(original.GetDAQData(), copy.GetDAQData());
  EXPECT_EQ(Content("daq", 1), copy.GetDAQData()->GetOtherMembers());
  const std::vector<Trigger*>& triggers = copy.GetDAQData()->GetTriggerArray();
  const std::vector<Trigger*>& original_triggers = original.GetDAQData()->GetTriggerArray();
  ASSERT_EQ(3u, triggers.size());
  EXPECT_EQ(nullptr, triggers[1]);
  // Index 1 is the null entry checked above. Indexes 0 and 2 hold the triggers built with numbers
  // 0 and 1, hence the mapping to `number` below.
  for (size_t t : {0u, 2u}) {
    SCOPED_TRACE("trigger " + std::to_string(t));
    ASSERT_NE(nullptr, triggers[t]);
    EXPECT_NE(original_triggers[t], triggers[t]);
    const int number = t == 0 ? 0 : 1;
    EXPECT_EQ(Content("trigger", number), triggers[t]->GetOtherMembers());
    const std::vector<V1290> hits = triggers[t]->GetV1290Array();
    ASSERT_EQ(2u, hits.size());
    EXPECT_TRUE(hits[0].HasPartEventNumber());
    EXPECT_EQ(number, hits[0].GetPartEventNumber());
    // This hit was never given a number, and the copy must keep it unset rather than turn it into
    // a number that is set to some default.
    EXPECT_FALSE(hits[1].HasPartEventNumber());
    EXPECT_EQ(Content("channel", number), hits[1].GetOtherMembers());
  }

  ASSERT_NE(nullptr, copy.GetReconEvents());
  EXPECT_NE(original.GetReconEvents(), copy.GetReconEvents());
  ASSERT_EQ(2u, copy.GetReconEvents()->size());
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE("event " + std::to_string(e));
    const ReconEvent* event = copy.GetReconEvents()->at(e);
    const ReconEvent* source = original.GetReconEvents()->at(e);
    ASSERT_NE(nullptr, event);
    EXPECT_NE(source, event);
    EXPECT_TRUE(event->HasPartEventNumber());
    EXPECT_EQ(e, event->GetPartEventNumber());
    EXPECT_EQ(Content("event", e), event->GetOtherMembers());
    // Pairs of the copy's record and the source's, as pointers to their common base, so that one
    // loop can check all eight kinds.
    const std::pair<const OpaqueRecord*, const OpaqueRecord*> records[] = {
        {event->GetTOFEvent(), source->GetTOFEvent()},
        {event->GetTriggerEvent(), source->GetTriggerEvent()},
        {event->GetSciFiEvent(), source->GetSciFiEvent()},
        {event->GetCkovEvent(), source->GetCkovEvent()},
        {event->GetKLEvent(), source->GetKLEvent()},
        {event->GetEMREvent(), source->GetEMREvent()},
        {event->GetGlobalEvent(), source->GetGlobalEvent()},
        {event->GetCutEvent(), source->GetCutEvent()},
    };
    for (const auto& record : records) {
      ASSERT_NE(nullptr, record.first);
      EXPECT_NE(record.second, record.first);
      EXPECT_EQ(record.second->GetContent(), record.first->GetContent());
    }
    // The loop above compares the two sides with each other and would pass if both were wrong
    // alike; this ties the TOF event to the value it was built with.
    EXPECT_EQ(Content("tof", e), event->GetTOFEvent()->GetContent());
    ASSERT_NE(nullptr, event->GetCutsList());
    EXPECT_NE(source->GetCutsList(), event->GetCutsList());
    ASSERT_EQ(2u, event->GetCutsList()->size());
    ASSERT_NE(nullptr, event->GetCutsList()->at(0));
    EXPECT_NE(source->GetCutsList()->at(0), event->GetCutsList()->at(0));
    EXPECT_EQ(Content("cut", e), event->GetCutsList()->at(0)->GetContent());
    EXPECT_EQ(nullptr, event->GetCutsList()->at(1));
  }
}

TEST_F(RecordsTest, ADataCopyIsDeepAndOutlivesItsSource) {
  std::unique_ptr<Data> original(new Data());
  original->SetSpill(MakeFullSpill());
  const Data copy(*original);
  ASSERT_NE(nullptr, copy.GetSpill());
  EXPECT_NE(original->GetSpill(), copy.GetSpill());
  ExpectFullSpillCopy(*copy.GetSpill(), *original->GetSpill());

  // Changing the source leaves the copy as it was.
  const std::unique_ptr<Spill> reference(MakeFullSpill());
  Spill* source = original->GetSpill();
  source->SetSpillNumber(1);
  // The triggers held so far are deleted here, so a copy that shared them would now point at freed
  // memory.
  source->GetDAQData()->SetTriggerArray({});
  // This has to come before the next line, which deletes the whole event list and the event
  // reached here.
  source->GetReconEvents()->at(0)->SetTOFEvent(nullptr);
  source->SetReconEvents(nullptr);
  // The source no longer has its triggers or events, so a freshly built spill stands in as the
  // model. Its addresses differ from the copy's in any case; what counts in this call is the
  // content.
  ExpectFullSpillCopy(*copy.GetSpill(), *reference);

  // And so does deleting it.
  original.reset();
  ExpectFullSpillCopy(*copy.GetSpill(), *reference);
}

// One JSON member of the spill that MakeFullSpill makes, reached through the records.
struct JsonMember {
  const char* name;
  // Returned by value, so what a test has read stays as it was after the record is rewritten or
  // deleted.
  Json::Value (*get)(const Spill& spill);
  void (*set)(Spill* spill, const Json::Value& value);
  const void* (*held)(const Spill& spill);  // where the member's value is held
};

// A const spill still gives access to records that can be changed, because it holds them by
// pointer; this lets the getters and the setters below share one helper. There must be a first
// event and it must not be null, as it is after MakeFullSpill.
ReconEvent& FirstEvent(const Spill& spill) { return *spill.GetReconEvents()->at(0); }
// Index 0 holds a real trigger in the spill of MakeFullSpill; index 1 would be the null one.
Trigger& FirstTrigger(const Spill& spill) { return *spill.GetDAQData()->GetTriggerArray()[0]; }

// Each row gives the name, get, set and held in the order of JsonMember. The lambdas must capture
// nothing to convert to plain function pointers, and their return types are spelled out because
// they have to match the pointer types exactly. To cover a new JSON member, give it a value in
// MakeFullSpill and add a row here.
const JsonMember kJsonMembers[] = {
    {"spill errors", [](const Spill& s) -> Json::Value { return s.GetErrors(); },
     [](Spill* s, const Json::Value& v) { s->SetErrors(v); },
     [](const Spill& s) -> const void* { return &s.GetErrors(); }},
    {"spill others", [](const Spill& s) -> Json::Value { return s.GetOtherMembers(); },
     [](Spill* s, const Json::Value& v) { s->SetOtherMembers(v); },
     [](const Spill& s) -> const void* { return s.GetFlatOtherMembers().Text().data(); }},
    {"DAQ others",
     [](const Spill& s) -> Json::Value { return s.GetDAQData()->GetOtherMembers(); },
     [](Spill* s, const Json::Value& v) { s->GetDAQData()->SetOtherMembers(v); },
     [](const Spill& s) -> const void* {
       // The address of the text's characters, not of the record: the records of a copy are
       // distinct objects, yet this address is the same while both sides share the text. The
       // errors row uses the address of the value itself instead.
       return s.GetDAQData()->GetFlatOtherMembers().Text().data();
     }},
    {"trigger others",
     [](const Spill& s) -> Json::Value { return FirstTrigger(s).GetOtherMembers(); },
     [](Spill* s, const Json::Value& v) { FirstTrigger(*s).SetOtherMembers(v); },
     [](const Spill& s) -> const void* {
       return FirstTrigger(s).GetFlatOtherMembers().Text().data();
     }},
    {"hit others",
     [](const Spill& s) -> Json::Value {
       // Hit 1 is the one that MakeFullSpill gives other members; hit 0 has a part event number
       // only.
       return FirstTrigger(s).GetV1290ArrayPtr()->at(1).GetOtherMembers();
     },
     [](Spill* s, const Json::Value& v) {
       // The write goes through the pointer to the trigger's own array, so that the getter above
       // finds it there afterwards.
       FirstTrigger(*s).GetV1290ArrayPtr()->at(1).SetOtherMembers(v);
     },
     [](const Spill& s) -> const void* {
       return FirstTrigger(s).GetV1290ArrayPtr()->at(1).GetFlatOtherMembers().Text().data();
     }},
    {"event others",
     [](const Spill& s) -> Json::Value { return FirstEvent(s).GetOtherMembers(); },
     [](Spill* s, const Json::Value& v) { FirstEvent(*s).SetOtherMembers(v); },
     [](const Spill& s) -> const void* {
       return FirstEvent(s).GetFlatOtherMembers().Text().data();
     }},
    {"TOF event",
     [](const Spill& s) -> Json::Value { return FirstEvent(s).GetTOFEvent()->GetContent(); },
     [](Spill* s, const Json::Value& v) { FirstEvent(*s).GetTOFEvent()->SetContent(v); },
     [](const Spill& s) -> const void* {
       return FirstEvent(s).GetTOFEvent()->GetFlatContent().Text().data();
     }},
    {"cut event",
     [](const Spill& s) -> Json::Value { return FirstEvent(s).GetCutEvent()->GetContent(); },
     [](Spill* s, const Json::Value& v) { FirstEvent(*s).GetCutEvent()->SetContent(v); },
     [](const Spill& s) -> const void* {
       return FirstEvent(s).GetCutEvent()->GetFlatContent().Text().data();
     }},
    {"cut list entry",
     [](const Spill& s) -> Json::Value {
       // Entry 0 is the real cut; entry 1 is null and must not be dereferenced.
       return FirstEvent(s).GetCutsList()->at(0)->GetContent();
     },
     [](Spill* s, const Json::Value& v) { FirstEvent(*s).GetCutsList()->at(0)->SetContent(v); },
     [](const Spill& s) -> const void* {
       return FirstEvent(s).GetCutsList()->at(0)->GetFlatContent().Text().data();
     }},
};

// A copy shares its JSON members with its source until either side is given a new value;
// after that, and after either side is deleted, each holds exactly its own.
TEST_F(RecordsTest, EachJsonMemberOfACopyIsItsOwn) {
  // Neither this key nor this value occurs in MakeFullSpill, so a write that reached the wrong
  // side cannot pass unnoticed.
  const Json::Value changed = Content("changed", 9);
  for (const JsonMember& member : kJsonMembers) {
    // Nine members in two directions make 18 passes, each on a fresh spill, so no write carries
    // over into the next pass.
    for (const bool write_copy : {false, true}) {
      SCOPED_TRACE(std::string(member.name) + (write_copy ? ", the copy written" : ", the source written"));
      std::unique_ptr<Spill> source(MakeFullSpill());
      std::unique_ptr<Spill> copy(new Spill(*source));
      const Json::Value before = member.get(*source);
      // The same address on both sides shows that copying shared the value instead of duplicating
      // it. This must be checked before the first write, which separates the two.
      EXPECT_EQ(member.held(*source), member.held(*copy)) << "the copy walked the tree";

      // These are references to the two owners above, not new owners, so resetting `written` or
      // `kept` really deletes the spill in `source` or `copy`.
      std::unique_ptr<Spill>& written = write_copy ? copy : source;
      std::unique_ptr<Spill>& kept = write_copy ? source : copy;
      member.set(written.get(), changed);
      EXPECT_EQ(changed, member.get(*written));
      EXPECT_EQ(before, member.get(*kept));

      // Writing a side its own value again, then deleting it, leaves the other side alone.
      member.set(kept.get(), member.get(*kept));
      written.reset();
      EXPECT_EQ(before, member.get(*kept));
      // A copy of the survivor is taken before the survivor goes too, so the value has to outlive
      // both spills that held it earlier.
      std::unique_ptr<Spill> second(new Spill(*kept));
      kept.reset();
      EXPECT_EQ(before, member.get(*second));
    }
  }
}

TEST_F(RecordsTest, CopiesMadeByAssignmentAreDeepAndReplaceWhatWasHeld) {
  const std::unique_ptr<Spill> source(MakeFullSpill());

  Spill spill;
  // The target starts out holding a counted record, so that the assignment can be seen to delete
  // what was there: the count goes from 0 to 1.
  spill.SetReconEvents(new std::vector<ReconEvent*>{new ReconEvent()});
  spill.GetReconEvents()->at(0)->SetTOFEvent(new CountedTOFEvent());
  spill = *source;
  EXPECT_EQ(1, deleted_records);
  ExpectFullSpillCopy(spill, *source);
  // The second name makes the next line assign the spill to itself. An assignment that deleted its
  // own records before copying would read freed memory here.
  const Spill& same = spill;
  spill = same;
  ExpectFullSpillCopy(spill, *source);

  Data data;
  Data other;
  other.SetSpill(new Spill(*source));
  data = other;
  // With the source's spill deleted, `data` passes the check below only if the assignment made a
  // spill of its own.
  other.SetSpill(nullptr);
  ExpectFullSpillCopy(*data.GetSpill(), *source);
  // `other` is empty by now, so assigning it must drop the spill that `data` holds and leave null.
  data = other;
  EXPECT_EQ(nullptr, data.GetSpill());

  DAQData daq_data;
  daq_data = *source->GetDAQData();
  // The null entry counts and keeps its place: trigger, null, trigger.
  ASSERT_EQ(3u, daq_data.GetTriggerArray().size());
  EXPECT_NE(source->GetDAQData()->GetTriggerArray()[0], daq_data.GetTriggerArray()[0]);
  EXPECT_EQ(nullptr, daq_data.GetTriggerArray()[1]);

  ReconEvent event;
  event.SetCutsList(new std::vector<ReconCutDataBase*>{new CountedCut()});
  event = *source->GetReconEvents()->at(1);
  // A running total: one TOF event from the spill assignment above and one cut deleted with the
  // event's old list.
  EXPECT_EQ(2, deleted_records);
  // The source is the event at index 1, built with e = 1, so both its number and its cut content
  // carry a 1.
  EXPECT_EQ(1, event.GetPartEventNumber());
  ASSERT_NE(nullptr, event.GetCutsList());
  EXPECT_NE(source->GetReconEvents()->at(1)->GetCutsList(), event.GetCutsList());
  EXPECT_EQ(Content("cut", 1), event.GetCutsList()->at(0)->GetContent());
}

TEST_F(RecordsTest, TheOtherRecordsCopyDeeply) {
  const Json::Value content = Content("run", 3);
  JobHeaderData job_header(content);
  JobFooterData job_footer(content);
  RunHeaderData run_header(content);
  RunFooterData run_footer(content);
  ImageData image(content);
  // These point at the local records and own nothing, whereas the copies below are owned and
  // deleted through the base pointer.
  const OpaqueRecord* originals[] = {&job_header, &job_footer, &run_header, &run_footer, &image};
  const std::unique_ptr<OpaqueRecord> copies[] = {
      std::unique_ptr<OpaqueRecord>(new JobHeaderData(job_header)),
      std::unique_ptr<OpaqueRecord>(new JobFooterData(job_footer)),
      std::unique_ptr<OpaqueRecord>(new RunHeaderData(run_header)),
      std::unique_ptr<OpaqueRecord>(new RunFooterData(run_footer)),
      std::unique_ptr<OpaqueRecord>(new ImageData(image)),
  };
  // Json::Value() is null, which differs from the copied {"run": 3}; each original must change to
  // it while its copy does not.
  job_header.SetContent(Json::Value());
  job_footer.SetContent(Json::Value());
  run_header.SetContent(Json::Value());
  run_footer.SetContent(Json::Value());
  image.SetContent(Json::Value());
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(originals[i]->GetContent().isNull());
    EXPECT_EQ(content, copies[i]->GetContent());
  }
  // A record made without content holds an empty object, which jsoncpp does not treat as equal to
  // null.
  EXPECT_EQ(Json::Value(Json::objectValue), ImageData().GetContent());
}

TEST_F(RecordsTest, SettersTakeOwnershipAndDeleteWhatTheyReplace) {
  ReconEvent event;
  // Kept for the comparison below only. The event owns the record once it is set, and the pointer
  // dangles after the next SetTOFEvent.
  CountedTOFEvent* first = new CountedTOFEvent();
  event.SetTOFEvent(first);
  EXPECT_EQ(first, event.GetTOFEvent());
  event.SetTOFEvent(new CountedTOFEvent());
  EXPECT_EQ(1, deleted_records);
  event.SetTOFEvent(nullptr);
  // Setting null also deletes what was held: the first record went on replacement, the second goes
  // here.
  EXPECT_EQ(2, deleted_records);
  EXPECT_EQ(nullptr, event.GetTOFEvent());

  // A cut list: its entries go with it, and handing back the list held keeps it.
  std::vector<ReconCutDataBase*>* cuts =
      new std::vector<ReconCutDataBase*>{new CountedCut(), nullptr, new CountedCut()};
  event.SetCutsList(cuts);
  // The same pointer again must change nothing. Deleting the held list first would raise the count
  // from 2 to 4 and leave the event with a dangling pointer.
  event.SetCutsList(cuts);
  EXPECT_EQ(2, deleted_records);
  EXPECT_EQ(cuts, event.GetCutsList());
  event.SetCutsList(new std::vector<ReconCutDataBase*>());
  // Two TOF events from above plus the two counted cuts; the null between them adds nothing.
  EXPECT_EQ(4, deleted_records);

  // The DAQ data's triggers.
  DAQData daq_data;
  daq_data.SetTriggerArray({new Trigger(), nullptr});
  daq_data.SetTriggerArray({new Trigger()});
  // Plain triggers do not count their deletion, so this shows just that the new array replaced the
  // old one instead of being added to it.
  EXPECT_EQ(1u, daq_data.GetTriggerArray().size());
}

TEST_F(RecordsTest, SetReconEventsReplacesAndDeletesTheEarlierList) {
  Spill spill;
  EXPECT_EQ(nullptr, spill.GetReconEvents());
  std::vector<ReconEvent*>* first = new std::vector<ReconEvent*>{new ReconEvent(), nullptr};
  // The first event carries two counted records, a TOF event and a cut, which makes a deletion
  // that stops at the list or at the event visible.
  first->at(0)->SetTOFEvent(new CountedTOFEvent());
  first->at(0)->SetCutsList(new std::vector<ReconCutDataBase*>{new CountedCut()});
  spill.SetReconEvents(first);
  spill.SetReconEvents(first);
  // The list was handed over twice and must still be intact, with nothing deleted.
  EXPECT_EQ(0, deleted_records);
  ASSERT_EQ(first, spill.GetReconEvents());

  std::vector<ReconEvent*>* second = new std::vector<ReconEvent*>{new ReconEvent()};
  second->at(0)->SetTOFEvent(new CountedTOFEvent());
  spill.SetReconEvents(second);
  // Replacing the list deletes its event, and the event its TOF event and its cut list: 1 + 1 = 2.
  // The null entry is passed over.
  EXPECT_EQ(2, deleted_records);
  EXPECT_EQ(second, spill.GetReconEvents());
  spill.SetReconEvents(nullptr);
  // The TOF event of the second list makes the third deletion.
  EXPECT_EQ(3, deleted_records);
  EXPECT_EQ(nullptr, spill.GetReconEvents());
}

TEST_F(RecordsTest, DeletingADataDeletesItsWholeSpill) {
  {
    // The inner block ends the life of `data` before the last check, which therefore sees what its
    // destructor deleted.
    Data data;
    Spill* spill = MakeFullSpill();
    // The TOF event replaced here is a plain one, so the count stays at 0.
    spill->GetReconEvents()->at(0)->SetTOFEvent(new CountedTOFEvent());
    // Added straight to the list that the event already owns, which becomes cut, null, counted
    // cut; the event deletes the new entry along with the rest.
    spill->GetReconEvents()->at(1)->GetCutsList()->push_back(new CountedCut());
    data.SetSpill(spill);
    data.SetSpill(spill);
    EXPECT_EQ(0, deleted_records);
    EXPECT_EQ(spill, data.GetSpill());

    Spill* next = new Spill();
    next->SetDAQData(new DAQData());
    // Handing back the DAQ data already held must keep it, as with the spill above.
    next->SetDAQData(next->GetDAQData());
    data.SetSpill(next);
    // The old spill took one counted TOF event and one counted cut with it.
    EXPECT_EQ(2, deleted_records);
    // `data` owns this spill now, but the pointer stays valid for as long as `data` holds it, so
    // records can still be added.
    next->SetReconEvents(new std::vector<ReconEvent*>{new ReconEvent()});
    next->GetReconEvents()->at(0)->SetTOFEvent(new CountedTOFEvent());
  }
  // Two from the replaced spill and one TOF event from the spill that went with `data` at the end
  // of the block.
  EXPECT_EQ(3, deleted_records);
}

}  // namespace
}  // namespace ZANT
