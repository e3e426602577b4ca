// The Python type of a mapper, made of a fake mapper that throws on demand: every slot and
// method turns what its mapper throws into the same Python error as it always has.
#include <Python.h>

#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "pyedge/glue/PyCompat.hh"
#include "pyedge/glue/PyErrorPending.hh"
#include "pyedge/glue/PyRef.hh"
#include "pyedge/python/PyWrapMapBase.hh"
#include "tests/support/PythonEval.hh"

namespace ZANT {
namespace {

using testing_support::Eval;

// What the fake mapper does in the operation under test.
enum class Outcome { kReturn, kStdException, kBadAlloc, kPythonError, kNonStdException };

// The operation of the mapper that the type calls.
enum class Operation { kConstruct, kBirth, kDeath, kProcess };

// Tells the fake which one operation is to misbehave, and how; the operations not named return
// normally. As it stands by default nothing throws, because the outcome is kReturn.
struct FakeMapperScript {
  Operation operation = Operation::kConstruct;
  Outcome outcome = Outcome::kReturn;
  std::string datacards;  // what birth was given last
};
// Global because the Python type creates the mapper itself, so a test has no instance to configure
// and steers it from outside.
FakeMapperScript script;

// Called by each operation of the fake. With kBirth and kStdException set, for example,
// FakeMapper() still succeeds and only m.birth('x') throws.
void Act(Operation operation) {
  if (operation != script.operation) return;
  switch (script.outcome) {
    case Outcome::kReturn: return;
    case Outcome::kStdException: throw std::runtime_error("mapper says no");
    case Outcome::kBadAlloc: throw std::bad_alloc();
    // The Python error is set before the throw, as the exception only signals that one is pending.
    // Only process is expected to let that error through; construction, birth and death report a
    // SystemError in its place.
    case Outcome::kPythonError:
      PyErr_SetString(PyExc_KeyboardInterrupt, "interrupted");
      throw PyErrorPending();
    // An int is no std::exception, so only a catch-all handler in the caller can stop it.
    case Outcome::kNonStdException: throw 42;
  }
}

class FakeMapper {
 public:
  FakeMapper() { Act(Operation::kConstruct); }
  virtual ~FakeMapper() {}
  void birth(const std::string& datacards) {
    // Stored before Act, so the text is recorded even when birth is scripted to throw.
    script.datacards = datacards;
    Act(Operation::kBirth);
  }
  void death() { Act(Operation::kDeath); }
  PyObject* process_pyobj(PyObject* input) const {
    Act(Operation::kProcess);
    // The input is borrowed, and the caller receives a reference of its own, hence the increment.
    // It comes after Act so that a throw leaves the count untouched.
    Py_INCREF(input);
    return input;
  }
};

using FakeType = PyWrapMapBase<FakeMapper>;

class PyWrapMapBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FakeType::PyWrapMapBaseModInit("FakeMapper", "", "", "", "");
    ASSERT_FALSE(PyErr_Occurred());
    PyObject* names = testing_support::Namespace();  // borrowed
#ifdef ZANT_PYTHON3
    // On 3 the new module goes to the caller of the entry point, here the tests' namespace.
    PyRef module = PyRef::steal(PyCompat::HandOverModule());
    // The dictionary takes its own reference, so the module outlives the PyRef that goes at the
    // end of this block.
    PyDict_SetItemString(names, "fake_module", module.get());
#endif
    PyObject* type = reinterpret_cast<PyObject*>(&FakeType::_class_type);  // static
    PyDict_SetItemString(names, "FakeMapper", type);
  }

  // Without the reset, the outcome scripted last in one test would still be in force when the next
  // one creates its mapper.
  void SetUp() override { script = FakeMapperScript(); }

  // The instances, and their mappers, go with the test: the interpreter is never finalised.
  void TearDown() override { testing_support::Exec("m = bare = None"); }

  // Runs `expression` and expects it to fail with the Python error `type` and the text
  // `message`, which it clears.
  static void ExpectError(const std::string& expression, PyObject* type,
                          const std::string& message) {
    SCOPED_TRACE(expression);
    // Evaluated with PyRun_String directly because failure is the expected result: null, with the
    // error left set for the checks below.
    PyRef result = PyRef::steal(PyRun_String(expression.c_str(), Py_eval_input,
                                             testing_support::Namespace(),
                                             testing_support::Namespace()));
    // If the expression succeeds there is no error to fetch. The assertion leaves only this
    // helper, so a caller's loop goes on to its next case.
    ASSERT_FALSE(result);
    ASSERT_TRUE(PyErr_Occurred());
    EXPECT_TRUE(PyErr_ExceptionMatches(type));
    PyObject* error_type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the error indicator, so the next expression starts clean, and hands over
    // three references, of which the traceback may be null.
    PyErr_Fetch(&error_type, &value, &traceback);
    // Before this the value may be null or a bare string; afterwards it is an exception instance
    // whose str() is the message. It may replace the pointers, so PyRef takes them over only
    // afterwards.
    PyErr_NormalizeException(&error_type, &value, &traceback);
    PyRef owned_type = PyRef::steal(error_type);
    PyRef owned_value = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    PyRef text = PyRef::steal(PyObject_Str(owned_value.get()));
    ASSERT_TRUE(text);
    EXPECT_EQ(message, ZantPyText_AsUTF8(text.get()));
  }
};

TEST_F(PyWrapMapBaseTest, MethodsReachTheMapperAndReturnWhatItGives) {
  testing_support::Exec("m = FakeMapper()");
  // None and True are singletons, so comparing pointers is enough here and below.
  EXPECT_EQ(Py_None, Eval("m.birth('cards')").get());
  EXPECT_EQ("cards", script.datacards);
  EXPECT_EQ(Py_None, Eval("m.death()").get());
  // Also fixes the keyword name, data. The two dictionaries are separate objects, so the
  // comparison is by value.
  EXPECT_EQ(Py_True, Eval("m.process(data={'a': 1}) == {'a': 1}").get());
  EXPECT_EQ(Py_True, Eval("m.can_convert").get());
}

TEST_F(PyWrapMapBaseTest, EveryCallerTurnsWhatTheMapperThrowsIntoItsPythonError) {
  struct Case {
    Operation operation;
    const char* call;
    Outcome outcome;
    PyObject* error;
    const char* message;
  };
  // The callers differ on purpose of the table: std::bad_alloc becomes a MemoryError with no text
  // from construction and process, but a ValueError carrying its what() text from birth and death.
  const Case cases[] = {
      {Operation::kConstruct, "FakeMapper()", Outcome::kStdException, PyExc_ValueError,
       "mapper says no"},
      {Operation::kConstruct, "FakeMapper()", Outcome::kBadAlloc, PyExc_MemoryError, ""},
      {Operation::kConstruct, "FakeMapper()", Outcome::kPythonError, PyExc_SystemError,
       "Caught an unknown error while creating the mapper"},
      {Operation::kConstruct, "FakeMapper()", Outcome::kNonStdException, PyExc_SystemError,
       "Caught an unknown error while creating the mapper"},
      {Operation::kBirth, "m.birth('x')", Outcome::kStdException, PyExc_ValueError,
       "mapper says no"},
      {Operation::kBirth, "m.birth('x')", Outcome::kBadAlloc, PyExc_ValueError,
       "std::bad_alloc"},
      {Operation::kBirth, "m.birth('x')", Outcome::kPythonError, PyExc_SystemError,
       "Caught an unknown error during birth"},
      {Operation::kBirth, "m.birth('x')", Outcome::kNonStdException, PyExc_SystemError,
       "Caught an unknown error during birth"},
      {Operation::kDeath, "m.death()", Outcome::kStdException, PyExc_ValueError,
       "mapper says no"},
      {Operation::kDeath, "m.death()", Outcome::kBadAlloc, PyExc_ValueError, "std::bad_alloc"},
      {Operation::kDeath, "m.death()", Outcome::kPythonError, PyExc_SystemError,
       "Caught an unknown error during death"},
      {Operation::kDeath, "m.death()", Outcome::kNonStdException, PyExc_SystemError,
       "Caught an unknown error during death"},
      {Operation::kProcess, "m.process({})", Outcome::kStdException, PyExc_ValueError,
       "mapper says no"},
      {Operation::kProcess, "m.process({})", Outcome::kBadAlloc, PyExc_MemoryError, ""},
      {Operation::kProcess, "m.process({})", Outcome::kPythonError, PyExc_KeyboardInterrupt,
       "interrupted"},
      {Operation::kProcess, "m.process({})", Outcome::kNonStdException, PyExc_SystemError,
       "Caught an unknown error during process"},
  };
  // Created while the script is still harmless. The same instance serves all birth, death and
  // process cases, so it must stay usable after each error.
  testing_support::Exec("m = FakeMapper()");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " gives " +
                 reinterpret_cast<PyTypeObject*>(c.error)->tp_name + " '" + c.message + "'");
    script.operation = c.operation;
    script.outcome = c.outcome;
    ExpectError(c.call, c.error, c.message);
  }
}

TEST_F(PyWrapMapBaseTest, AnInstanceWithoutAMapperRefusesEveryMethodFirst) {
  // __new__ without __init__ gives an instance for which no mapper was ever constructed.
  testing_support::Exec("bare = FakeMapper.__new__(FakeMapper)");
  // bare.birth() lacks its argument, yet must give this ValueError and not a TypeError: the mapper
  // is checked before the arguments are parsed.
  for (const char* call : {"bare.birth('x')", "bare.birth()", "bare.death()",
                           "bare.process({})"}) {
    ExpectError(call, PyExc_ValueError, "self was not initialised properly");
  }
}

}  // namespace
}  // namespace ZANT
