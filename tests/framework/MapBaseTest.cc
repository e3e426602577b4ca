// The mapper frame: dispatch through the interfaces, process, the Python entry point and
// the error path that turns an exception into an error entry.
#include <Python.h>

#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TPyReturn.h"
#include "core/services/CppErrorHandler.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "core/services/Squeak.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "modules/reconsetup/MapCppReconSetup.hh"
#include "pyedge/framework/MapBase.hh"
#include "pyedge/glue/PyCompat.hh"
#include "pyedge/glue/PyErrorPending.hh"
#include "tests/support/PythonEval.hh"

namespace ZANT {
namespace {

using testing_support::Eval;
using testing_support::RefCount;

// An error handler that counts its calls, keeps the documents it was given, and fails
// on request: on its first `failures` calls, or on every call.
class ScriptedErrorHandler : public CppErrorHandler {
 public:
  // The document and message are recorded and the call counted before a throw is considered, so a
  // test can also inspect the attempts that failed. An exhausted-memory request wins over an
  // ordinary failure when both are set.
  Json::Value HandleStdExc(Json::Value document, std::exception& exc,
                           std::string class_name) override {
    documents.push_back(document);
    messages.push_back(exc.what());
    ++calls;
    if (out_of_memory) throw std::bad_alloc();
    // The count already includes the current call. With `failures` at 1, the first call compares 1
    // <= 1 and throws, while the second compares 2 <= 1 and goes on to the real handler.
    if (fail_always || calls <= failures) throw std::runtime_error("error handler failed");
    Json::Value result = CppErrorHandler::HandleStdExc(document, exc, class_name);
    // Puts a string where the spill converter expects an integer, so the handler itself succeeds
    // but the record cannot be rebuilt from its result. Later calls return a usable document.
    if (unreadable_result_on_first_call && calls == 1) result["spill_number"] = "unreadable";
    return result;
  }

  int calls = 0;
  int failures = 0;
  bool fail_always = false;
  bool out_of_memory = false;
  bool unreadable_result_on_first_call = false;
  std::vector<Json::Value> documents;
  std::vector<std::string> messages;
};

// Installs a handler for one test.
class InstalledHandler {
 public:
  // `handler` is declared before `_previous` and is therefore already constructed when its address
  // is handed out. Keep that member order.
  InstalledHandler() : _previous(CppErrorHandler::setInstance(&handler)) {}
  // The destructor body runs before the members are destroyed, so the previous handler is back in
  // place before this one goes away.
  ~InstalledHandler() { CppErrorHandler::setInstance(_previous); }
  ScriptedErrorHandler handler;

 private:
  CppErrorHandler* _previous;
};

// Captures the log of level 0 for one test.
class CapturedLog {
 public:
  // The output holds only the address of `stream`, so the destructor has to withdraw it while the
  // member still exists.
  CapturedLog() { Squeak::setOutput(Squeak::debug, &stream); }
  ~CapturedLog() { Squeak::setOutput(Squeak::debug, nullptr); }
  std::ostringstream stream;
};

// A Data whose destruction is counted.
class CountedData : public Data {
 public:
  // Starts with a spill because the tests reach through GetSpill() without a null check.
  CountedData() { SetSpill(new Spill()); }
  ~CountedData() override { ++destroyed; }
  // Static, so the count can be read after the object is gone. It is shared between tests, and
  // each test that reads it first sets it to 0.
  static int destroyed;
};
int CountedData::destroyed = 0;

enum class Throws {
  kNothing, kFrameworkError, kOutOfRange, kInteger, kPythonError, kBadAlloc, kJsonAllocation
};

// A mapper whose _process behaves as the test asks, and that counts its hooks.
class TestMapper : public MapBase<Data> {
 public:
  // The name given to the base is what the tests later look for as the key under "errors" and at
  // the head of the log message.
  TestMapper() : MapBase<Data>("TestMapper") {}
  void _birth(const std::string& config) override { births.push_back(config); }
  void _death() override { ++deaths; }
  // The spill number is set to 77 before the switch, so a throwing case leaves a visible mark on
  // the record. Tests use that mark to tell the record as processed from the input or from an
  // empty spill. The null check is needed because one test passes a null record straight through.
  void _process(Data* data) const override {
    ++processed;
    if (data != nullptr && data->GetSpill() != nullptr) data->GetSpill()->SetSpillNumber(77);
    switch (throws) {
      case Throws::kNothing: return;
      case Throws::kFrameworkError:
        throw Exceptions::Exception(Exceptions::kRecoverable, "bad spill", "TestMapper::_process");
      case Throws::kOutOfRange: throw std::out_of_range("index past the end");
      case Throws::kInteger: throw 42;
      case Throws::kPythonError:
        // PyErrorPending carries no error of its own here: the Python error indicator must be set
        // before it is thrown, and the test checks that the indicator is still set once the
        // exception has left.
        PyErr_SetString(PyExc_KeyboardInterrupt, "stop");
        throw PyErrorPending();
      case Throws::kBadAlloc: throw std::bad_alloc();
      // An allocation failure that arrives as jsoncpp's own exception type, recognisable only by
      // its text. The out-of-memory test expects process_pyobj to turn it into std::bad_alloc
      // instead of making an error entry.
      case Throws::kJsonAllocation:
        throw Json::RuntimeError(
            "in Json::Value::duplicateStringValue(): Failed to allocate string value buffer");
    }
  }
  Throws throws = Throws::kNothing;
  std::vector<std::string> births;
  int deaths = 0;
  // Mutable because _process is const.
  mutable int processed = 0;
};

// A mapper that overrides process; the Python entry point must not use it.
class OverridingMapper : public TestMapper {
 public:
  // Does not call the base, so a call that wrongly landed here would show twice: `overridden`
  // would rise and `processed` would stay at 0.
  void process(Data* /*data*/) const override { ++overridden; }
  mutable int overridden = 0;
};

// The text form of a spill with nothing in it but its two standing members. It serves both as the
// document the handler should receive when there is no usable record and as the base of the
// expected result.
Json::Value EmptySpillDocument() {
  return JsonWrapper::StringToJson("{\"daq_event_type\": \"\", \"spill_number\": 0}");
}

Json::Value DocumentOf(const Data& data) {
  // The converter returns a document that the caller must free; the unique_ptr does so after the
  // return value has been copied.
  std::unique_ptr<Json::Value> document(CppJsonSpillConverter().convert(&data));
  return *document;
}

// The record behind a proxy that process_pyobj returned.
const Data* RecordOf(PyObject* proxy) {
  Py_INCREF(proxy);
  const TPyReturn held(proxy);  // steals the reference taken above
  // The cast through void* drops all type information, so nothing checks that the proxy really
  // holds a Data. The callers keep the proxy alive while they use the pointer.
  return static_cast<const Data*>(static_cast<void*>(held));
}

TEST(MapBase, CallsThroughTheInterfacesReachTheSameCode) {
  TestMapper mapper;
  IModule* as_module = &mapper;
  IMap<Data>* as_map = &mapper;
  as_module->birth("cards");
  mapper.birth("more cards");
  as_module->death();
  EXPECT_EQ((std::vector<std::string>{"cards", "more cards"}), mapper.births);
  EXPECT_EQ(1, mapper.deaths);

  Data data;
  data.SetSpill(new Spill());
  as_map->process(&data);
  EXPECT_EQ(77, data.GetSpill()->GetSpillNumber());
  // The dict has no spill number, so the 77 read below can only come from _process. This shows
  // that the proxy holds the very record that was processed.
  PyRef dict = Eval("{}");
  PyRef through_interface = PyRef::steal(as_map->process_pyobj(dict.get()));
  ASSERT_TRUE(through_interface);
  EXPECT_EQ(77, RecordOf(through_interface.get())->GetSpill()->GetSpillNumber());
  EXPECT_EQ(2, mapper.processed);
}

TEST(MapBase, ProcessPassesNullAndExceptionsUnchanged) {
  TestMapper mapper;
  mapper.process(nullptr);
  EXPECT_EQ(1, mapper.processed);

  InstalledHandler installed;
  mapper.throws = Throws::kOutOfRange;
  Data data;
  data.SetSpill(new Spill());
  EXPECT_THROW(mapper.process(&data), std::out_of_range);
  // Calling process directly bypasses the error path: the exception reaches the caller, and the
  // handler is not consulted.
  EXPECT_EQ(0, installed.handler.calls);
  EXPECT_EQ(77, data.GetSpill()->GetSpillNumber());  // as _process left it
  EXPECT_TRUE(data.GetSpill()->GetErrors().isNull());
}

TEST(MapBase, ProcessPyobjIgnoresAnOverriddenProcess) {
  OverridingMapper mapper;
  PyRef dict = Eval("{}");
  PyRef result = PyRef::steal(mapper.process_pyobj(dict.get()));
  ASSERT_TRUE(result);
  EXPECT_EQ(0, mapper.overridden);
  EXPECT_EQ(1, mapper.processed);
}

TEST(HandleException, RebuildsTheRecordFromItsDocumentWithTheError) {
  InstalledHandler installed;
  const MapCppReconSetup mapper;
  CountedData::destroyed = 0;
  Data* record = new CountedData();
  record->GetSpill()->SetSpillNumber(12);
  // Taken before the call because HandleException deletes the record; `record` dangles afterwards
  // and only `data`, which is passed by address, may be used.
  const Json::Value document = DocumentOf(*record);
  std::runtime_error exc("something failed");
  Data* data = record;
  mapper.HandleException(&data, &exc, "MapCppReconSetup");

  EXPECT_EQ(1, CountedData::destroyed);
  ASSERT_NE(nullptr, data);
  // The replacement is a plain Data, so a failed cast to CountedData proves that a new object was
  // built rather than the old one amended.
  EXPECT_EQ(nullptr, dynamic_cast<CountedData*>(data)) << "not rebuilt";
  ASSERT_EQ(1, installed.handler.calls);
  EXPECT_EQ(document, installed.handler.documents[0]);
  Json::Value expected = document;
  expected["errors"]["MapCppReconSetup"].append("something failed");
  EXPECT_EQ(expected, DocumentOf(*data));
  delete data;
}

TEST(HandleException, AMissingOrUnwritableRecordBecomesAnEmptySpill) {
  for (const bool no_record : {true, false}) {
    SCOPED_TRACE(no_record ? "no record" : "a record without a spill");
    InstalledHandler installed;
    const MapCppReconSetup mapper;
    Data* data = no_record ? nullptr : new Data();
    std::runtime_error exc("bad input");
    mapper.HandleException(&data, &exc, "MapCppReconSetup");
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(1, installed.handler.calls);
    EXPECT_EQ(EmptySpillDocument(), installed.handler.documents[0]);
    EXPECT_EQ("bad input", DocumentOf(*data)["errors"]["MapCppReconSetup"][0].asString());
    delete data;
  }
}

TEST(HandleException, FailuresOfTheHandlerAndOfTheRebuild) {
  struct FailureCase {
    const char* name;
    int failures;
    bool fail_always;
    bool unreadable_first;
    bool escapes;
  };
  // Each case takes two handler calls: the first with the record's own document, the second with
  // an empty spill. They differ in what breaks the first attempt (the handler throwing or its
  // result being unreadable) and in whether the second succeeds.
  const FailureCase cases[] = {
      {"handler fails always", 0, true, false, true},
      {"handler fails once", 1, false, false, false},
      {"first rebuild fails", 0, false, true, false},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.name);
    InstalledHandler installed;
    installed.handler.failures = test.failures;
    installed.handler.fail_always = test.fail_always;
    installed.handler.unreadable_result_on_first_call = test.unreadable_first;
    const MapCppReconSetup mapper;
    Data* data = new Data();
    data->SetSpill(new Spill());
    data->GetSpill()->SetSpillNumber(31);
    std::runtime_error exc("original error");

    testing::internal::CaptureStderr();
    bool escaped = false;
    try {
      mapper.HandleException(&data, &exc, "MapCppReconSetup");
    } catch (const std::runtime_error& failure) {
      escaped = true;
      EXPECT_STREQ("error handler failed", failure.what());
    }
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(test.escapes, escaped);
    ASSERT_EQ(2, installed.handler.calls);
    EXPECT_EQ(31, installed.handler.documents[0]["spill_number"].asInt());
    // The second attempt starts afresh, so the number 31 is given up and the resulting record
    // keeps only the error entry.
    EXPECT_EQ(EmptySpillDocument(), installed.handler.documents[1]);
    // Both attempts report the error that started it all; the handler's own failure does not
    // replace it.
    EXPECT_EQ((std::vector<std::string>{"original error", "original error"}),
              installed.handler.messages);
    if (test.escapes) {
      EXPECT_EQ("Unhandled exception\n", err);
      EXPECT_EQ(nullptr, data);
    } else {
      EXPECT_EQ("", err);
      ASSERT_NE(nullptr, data);
      Json::Value expected = EmptySpillDocument();
      expected["errors"]["MapCppReconSetup"].append("original error");
      EXPECT_EQ(expected, DocumentOf(*data));
      delete data;
    }
  }
}

// Unlike an ordinary handler failure, std::bad_alloc is not answered with a second attempt, which
// would need memory again. It passes through silently, but the record is still deleted and the
// caller's pointer cleared.
TEST(HandleException, RunningOutOfMemoryLeavesAtOnceWithTheRecordDeleted) {
  InstalledHandler installed;
  installed.handler.out_of_memory = true;
  const MapCppReconSetup mapper;
  CountedData::destroyed = 0;
  Data* data = new CountedData();
  std::runtime_error exc("original error");
  testing::internal::CaptureStderr();
  EXPECT_THROW(mapper.HandleException(&data, &exc, "MapCppReconSetup"), std::bad_alloc);
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "no failure of the error path";
  EXPECT_EQ(1, installed.handler.calls) << "no second attempt on an empty spill";
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(1, CountedData::destroyed);
}

TEST(HandleException, NoPlaceForTheResultIsAPlainError) {
  InstalledHandler installed;
  const MapCppReconSetup mapper;
  std::runtime_error exc("unused");
  testing::internal::CaptureStderr();
  try {
    mapper.HandleException(nullptr, &exc, "MapCppReconSetup");
    ADD_FAILURE() << "returned";
  } catch (const std::exception& plain) {
    // The text of a bare std::exception depends on the standard library, so it is compared with a
    // fresh one. A derived exception with its own message would fail here, which EXPECT_THROW
    // alone would not notice.
    EXPECT_STREQ(std::exception().what(), plain.what());
  }
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, installed.handler.calls);
}

TEST(ProcessPyobj, AGoodDictIsProcessedWithoutLogOrErrorEntry) {
  InstalledHandler installed;
  CapturedLog log;
  const MapCppReconSetup mapper;
  PyRef dict = Eval(
      "{'daq_event_type': 'physics_event', 'spill_number': 2, 'daq_data': "
      "{'trigger': [{'V1290': [{'part_event_number': 6}]}]}}");
  // A deep copy, since a shallow one would share the nested lists and dicts and so hide a change
  // made inside them.
  PyRef copy = Eval("lambda d: __import__('copy').deepcopy(d)");
  PyRef before = PyRef::steal(PyObject_CallFunctionObjArgs(copy.get(), dict.get(), nullptr));
  const Py_ssize_t refs = RefCount(dict.get());

  PyRef result = PyRef::steal(mapper.process_pyobj(dict.get()));
  ASSERT_TRUE(result);
  EXPECT_EQ(nullptr, PyErr_Occurred());
  PyRef name = PyRef::steal(PyObject_CallMethod(result.get(), const_cast<char*>("Class_Name"), nullptr));
  EXPECT_STREQ("ZANT::Data", ZantPyText_AsUTF8(name.get()));
  const Json::Value document = DocumentOf(*RecordOf(result.get()));
  ASSERT_EQ(1u, document["recon_events"].size());
  EXPECT_EQ(6, document["recon_events"][0]["part_event_number"].asInt());

  // The comparison returns 1 for equal, 0 for different and -1 for a Python error, so testing for
  // exactly 1 catches both bad outcomes.
  EXPECT_EQ(1, PyObject_RichCompareBool(dict.get(), before.get(), Py_EQ));
  EXPECT_EQ(refs, RefCount(dict.get()));
  EXPECT_EQ("", log.stream.str());
  EXPECT_EQ(0, installed.handler.calls);
}

TEST(ProcessPyobj, RefusedInputsBecomeAnEmptySpillCarryingTheError) {
  struct RefusedCase {
    const char* expression;
    const char* error;
  };
  // The three inputs fail at successive stages: a list is no accepted type, a run header is
  // recognised but may not be converted to a spill, and the JSON text parses but holds a string
  // for the spill number.
  const RefusedCase cases[] = {
      {"[1, 2]", "PyObjectWrapper::lazy_unwrap: Could not parse PyObject as a valid data type"},
      {"__import__('ROOT').ZANT.RunHeaderData()",
       "DisallowedConverter::convert: Attempt to make disallowed conversion between types"},
      {"'{\"spill_number\": \"x\"}'",
       "JsonCppSpillConverter::_convert: spill_number: expected an integer"},
  };
  for (const RefusedCase& test : cases) {
    SCOPED_TRACE(test.expression);
    InstalledHandler installed;
    CapturedLog log;
    const MapCppReconSetup mapper;
    PyRef input = Eval(test.expression);
    ASSERT_TRUE(input);
    PyRef result = PyRef::steal(mapper.process_pyobj(input.get()));
    ASSERT_TRUE(result);
    EXPECT_EQ(nullptr, PyErr_Occurred());

    const std::string logged = log.stream.str();
    // Headed by the error, as its entry gives it.
    EXPECT_EQ(0u, logged.find(std::string("MapCppReconSetup refused its input: ") + test.error +
                              "\nStack trace:\n  #0 "))
        << logged;
    // The first and the last occurrence coincide only if the trace appears once.
    EXPECT_EQ(logged.find("Stack trace:"), logged.rfind("Stack trace:")) << "logged twice";
    ASSERT_EQ(1, installed.handler.calls);
    EXPECT_EQ(EmptySpillDocument(), installed.handler.documents[0]);
    EXPECT_EQ(test.error, installed.handler.messages[0]);

    Json::Value expected = EmptySpillDocument();
    expected["errors"]["MapCppReconSetup"].append(test.error);
    EXPECT_EQ(expected, DocumentOf(*RecordOf(result.get())));
  }
}

TEST(ProcessPyobj, TheInputAtHandHeadsTheTraceWhileItIsSet) {
  const MapCppReconSetup mapper;
  const std::string heading =
      "MapCppReconSetup refused its input: PyObjectWrapper::lazy_unwrap: Could not parse "
      "PyObject as a valid data type\nStack trace:\n  #0 ";
  for (const char* context : {"zant-map: line 7 of run.jsonl", ""}) {
    SCOPED_TRACE(context);
    InstalledHandler installed;
    CapturedLog log;
    Squeak::setInputContext(context);
    PyRef input = Eval("[1, 2]");
    PyRef result = PyRef::steal(mapper.process_pyobj(input.get()));
    // Reset before the first ASSERT, because a failing ASSERT returns from the test and would
    // leave the context set for later ones.
    Squeak::setInputContext(nullptr);
    ASSERT_TRUE(result);
    // An empty context must add nothing, not even the ": " separator.
    const std::string expected = *context ? std::string(context) + ": " + heading : heading;
    EXPECT_EQ(0u, log.stream.str().find(expected)) << log.stream.str();
  }
}

TEST(ProcessPyobj, ErrorsOfProcessAreEnteredOnTheRecordAsProcessLeftIt) {
  for (const Throws throws : {Throws::kFrameworkError, Throws::kOutOfRange}) {
    const bool framework = throws == Throws::kFrameworkError;
    SCOPED_TRACE(framework ? "framework error" : "out of range");
    InstalledHandler installed;
    CapturedLog log;
    TestMapper mapper;
    mapper.throws = throws;
    PyRef dict = Eval("{'spill_number': 1}");
    PyRef result = PyRef::steal(mapper.process_pyobj(dict.get()));
    ASSERT_TRUE(result);
    // Only the framework's own exception is logged with a stack trace; a standard exception goes
    // into the record's errors without a log line.
    if (framework) {
      EXPECT_EQ(0u, log.stream.str().find("TestMapper refused its input: TestMapper::_process: "
                                          "bad spill\nStack trace:\n  #0 "));
    } else {
      EXPECT_EQ("", log.stream.str());
    }
    ASSERT_EQ(1, installed.handler.calls);
    // The input said 1, so 77 shows that the handler received the record after _process had
    // changed it, not a fresh conversion of the input.
    EXPECT_EQ(77, installed.handler.documents[0]["spill_number"].asInt());
    EXPECT_EQ(framework ? "TestMapper::_process: bad spill" : "index past the end",
              installed.handler.messages[0]);
    EXPECT_EQ(installed.handler.messages[0],
              DocumentOf(*RecordOf(result.get()))["errors"]["TestMapper"][0].asString());
  }
}

TEST(ProcessPyobj, AValueThatIsNoStdExceptionLeavesAsAFrameworkError) {
  InstalledHandler installed;
  CapturedLog log;
  TestMapper mapper;
  mapper.throws = Throws::kInteger;
  PyRef dict = Eval("{}");
  try {
    // Releases the result should the call return after all; Py_XDECREF also accepts null.
    Py_XDECREF(mapper.process_pyobj(dict.get()));
    ADD_FAILURE() << "returned";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ("TestMapper threw an unhandled exception", exc.GetMessage());
    EXPECT_EQ("MapBase::process_pyobj", exc.GetLocation());
  }
  EXPECT_EQ(0, installed.handler.calls);
  EXPECT_EQ("", log.stream.str());
}

TEST(ProcessPyobj, APendingPythonErrorLeavesWithTheRecordDeletedAndNothingEntered) {
  InstalledHandler installed;
  CapturedLog log;
  TestMapper mapper;
  mapper.throws = Throws::kPythonError;
  PyRef dict = Eval("{}");
  EXPECT_THROW(Py_XDECREF(mapper.process_pyobj(dict.get())), PyErrorPending);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyboardInterrupt));
  // The indicator belongs to the interpreter and would otherwise leak into the next test.
  PyErr_Clear();
  EXPECT_EQ(1, mapper.processed);
  EXPECT_EQ(0, installed.handler.calls);
  EXPECT_EQ("", log.stream.str());
}

TEST(ProcessPyobj, RunningOutOfMemoryAnywhereLeavesAsBadAllocWithNothingEntered) {
  struct OutOfMemoryCase {
    const char* name;
    const char* input;
    Throws throws;
    bool handler_out_of_memory;
    // 0 where memory runs out before the error path is entered, 1 where the handler itself runs
    // out and is not tried again.
    int handler_calls;
  };
  const OutOfMemoryCase cases[] = {
      {"in _process", "{'spill_number': 1}", Throws::kBadAlloc, false, 0},
      {"in jsoncpp, under _process", "{'spill_number': 1}", Throws::kJsonAllocation, false, 0},
      {"in the error path of a refused input", "[]", Throws::kNothing, true, 1},
      {"in the error path of a failing _process", "{'spill_number': 1}", Throws::kOutOfRange,
       true, 1},
  };
  for (const OutOfMemoryCase& test : cases) {
    SCOPED_TRACE(test.name);
    InstalledHandler installed;
    installed.handler.out_of_memory = test.handler_out_of_memory;
    CapturedLog log;
    TestMapper mapper;
    mapper.throws = test.throws;
    PyRef input = Eval(test.input);
    const Py_ssize_t refs = RefCount(input.get());
    testing::internal::CaptureStderr();
    EXPECT_THROW(PyRef::steal(mapper.process_pyobj(input.get())), std::bad_alloc);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, PyErr_Occurred());
    EXPECT_EQ(test.handler_calls, installed.handler.calls);
    // The input's reference count must be unchanged even though the call left by an exception.
    EXPECT_EQ(refs, RefCount(input.get()));
  }
}

TEST(ProcessPyobj, AFailingErrorHandlerLeavesProcessPyobj) {
  InstalledHandler installed;
  installed.handler.fail_always = true;
  CapturedLog log;
  const MapCppReconSetup mapper;
  // An empty list is refused as input, which leads into the error path without _process being
  // involved. The handler then fails on both attempts, and its exception is the one that leaves.
  PyRef list = Eval("[]");
  testing::internal::CaptureStderr();
  EXPECT_THROW(Py_XDECREF(mapper.process_pyobj(list.get())), std::runtime_error);
  EXPECT_EQ("Unhandled exception\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(2, installed.handler.calls);
}

}  // namespace
}  // namespace ZANT
