// The core library's services called from several threads at once, as C++ code that links
// the library may call them: every result must be what one thread alone gets. Run under
// the sanitized build (or a ThreadSanitizer one) this also shows any data race.
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/records/Data.hh"
#include "core/services/CppErrorHandler.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "core/services/Squeak.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 300;

// Runs body(thread_index) on kThreads threads, started together.
void OnThreads(const std::function<void(int)>& body) {
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&waiting, &body, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

std::string ParseError(const std::string& text) {
  try {
    JsonWrapper::StringToJson(text);
  } catch (const Exceptions::Exception& refused) {
    return refused.GetMessage();
  }
  return "accepted";
}

// Texts that each road of StringToJson takes: the quick reader, the lexical checks, and
// jsoncpp's reader, which reports the errors that the others leave to it.
TEST(ServicesOnThreads, StringToJsonGivesEachThreadItsOwnVerdict) {
  const std::vector<std::string> texts = {
      R"({"spill_number": 3, "daq_data": {"trigger": [{"V1290": [{"part_event_number": 1}]}]}})",
      R"({"a": 1, "a": 2})",
      "{\"a\": {\"b\": 1,\n \"b\": [1, 2, 3]}}",
      "{} trailing",
      "[1] 2",
      "{'a': 1}",
      "[01]",
      "[\"\xff\"]",
  };
  std::vector<std::string> expected;
  for (const std::string& text : texts) expected.push_back(ParseError(text));
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      const size_t i = static_cast<size_t>(round + t) % texts.size();
      if (ParseError(texts[i]) != expected[i]) ++wrong;
    }
  });
  EXPECT_EQ(0, wrong.load());
}

// Records made from one shared document and copied on every thread share its members'
// values and the empty values of every new record.
TEST(ServicesOnThreads, RecordsShareTheirJsonAcrossThreads) {
  const Json::Value document = testing_json::Parse(
      R"({"spill_number": 5, "daq_event_type": "physics_event", "run": "a",
          "daq_data": {"trigger": [{"V1290": [{"part_event_number": 9, "ch": 2}]}]}})");
  const JsonCppSpillConverter converter;
  std::atomic<int> wrong{0};
  OnThreads([&](int) {
    for (int round = 0; round < kRounds; ++round) {
      std::unique_ptr<Data> data(converter.convert(&document));
      const Data copy(*data);
      data.reset();
      const Spill& spill = *copy.GetSpill();
      const std::vector<V1290> hits = spill.GetDAQData()->GetTriggerArray()[0]->GetV1290Array();
      if (spill.GetSpillNumber() != 5 || hits.size() != 1 || hits[0].GetPartEventNumber() != 9 ||
          hits[0].GetOtherMembers()["ch"].asInt() != 2 ||
          spill.GetOtherMembers()["run"].asString() != "a") {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(0, wrong.load());
}

// One thread puts a handler in force and takes it away again while the others record
// errors through whichever handler is in force.
TEST(ServicesOnThreads, AHandlerMayBeReplacedWhileOthersRecordErrors) {
  class Tagging : public CppErrorHandler {
   public:
    Json::Value HandleStdExc(Json::Value document, std::exception& exc,
                             std::string class_name) override {
      document["tagged"] = true;
      return CppErrorHandler::HandleStdExc(std::move(document), exc, std::move(class_name));
    }
  } tagging;
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      if (t == 0) {
        CppErrorHandler::setInstance(round % 2 == 0 ? &tagging : nullptr);
        continue;
      }
      std::runtime_error exc("boom");
      const Json::Value handled = CppErrorHandler::getInstance()->HandleStdExc(
          Json::Value(Json::objectValue), exc, "M");
      if (handled["errors"]["M"][0].asString() != "boom") ++wrong;
    }
  });
  CppErrorHandler::setInstance(nullptr);
  EXPECT_EQ(0, wrong.load());
}

// One thread redirects the warning level (written to standard error by default) and
// restores it while the others ask for its stream: each gets one of the two, never
// anything else.
TEST(ServicesOnThreads, ALevelMayBeRedirectedWhileOthersLog) {
  std::ostringstream captured;
  std::atomic<int> wrong{0};
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      if (t == 0) {
        Squeak::setOutput(Squeak::warning, round % 2 == 0 ? &captured : nullptr);
        continue;
      }
      const std::ostream* stream = &Squeak::mout(Squeak::warning);
      if (stream != &captured && stream != &std::cerr) ++wrong;
    }
  });
  Squeak::setOutput(Squeak::warning, nullptr);
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace ZANT
