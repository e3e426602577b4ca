// The C++ interface of the bridge (TPython, TPyReturn, TVersionCheck) in a program that
// embeds the interpreter, with classes registered by the program itself.
#include <Python.h>

#include <gtest/gtest.h>

#include <string>

#include "PyRef.h"
#include "RVersion.h"
#include "RootBridgeClassRegistry.h"
#include "TPyReturn.h"
#include "TPython.h"
#include "TVersionCheck.h"
#include "pyedge/glue/PyCompat.hh"

namespace {

using RootBridge::PyRef;

// Counts its live instances and its deletions, to see who deletes it and how often.
struct Counted {
  static int live;
  // Raised by every destructor run, including that of the stack objects in the tests, so it is
  // meaningful only as a difference taken while such an object is still in scope.
  static int deleted;
  Counted() { ++live; }
  ~Counted() {
    --live;
    ++deleted;
  }
};
int Counted::live = 0;
int Counted::deleted = 0;

struct Other {
  int value = 0;
};

const char kCounted[] = "RootBridgeTest::Counted";
const char kOther[] = "RootBridgeTest::Other";
// These registrations run during static initialization, before main starts the tests, so the names
// can be looked up from the first test on.
RootBridge::RegisterClass<Counted> register_counted(kCounted);
RootBridge::RegisterClass<Other> register_other(kOther);

// True if taking a reference to `object` leaves its count as it was.
bool IsImmortal(PyObject* object) {
  // Needs a non-null object. From Python 3.12 on, Py_INCREF leaves the count of an immortal object
  // alone; for others the count rises by one and the Py_DECREF below restores it.
  const Py_ssize_t before = Py_REFCNT(object);
  Py_INCREF(object);
  const bool immortal = Py_REFCNT(object) == before;
  Py_DECREF(object);
  return immortal;
}

// The message of the pending Python error, which is cleared; "" if there is none.
std::string TakeErrorMessage() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching clears the error indicator and hands the three references to the caller; the PyRefs
  // made next release them on every way out.
  PyErr_Fetch(&type, &value, &traceback);  // new references, or null
  PyRef type_ref = PyRef::steal(type);
  PyRef value_ref = PyRef::steal(value);
  PyRef traceback_ref = PyRef::steal(traceback);
  if (!value_ref) {
    return std::string();
  }
  // The fetched value need not be an exception instance yet; it may be a plain string.
  // PyObject_Str gives the message in both cases.
  PyRef text = PyRef::steal(PyObject_Str(value_ref.get()));
  if (!text || !ZantPyText_Check(text.get())) {
    // A failing PyObject_Str sets an error of its own, which must not stay pending for the next
    // check.
    PyErr_Clear();
    return std::string();
  }
  const char* characters = ZantPyText_AsUTF8(text.get());
  if (characters == nullptr) {
    PyErr_Clear();
    return std::string();
  }
  // The characters belong to the text object. The returned std::string is built from them before
  // the PyRef lets that object go.
  return characters;
}

// Runs Python code in a fresh namespace and returns the namespace (null on failure, with
// the error printed).
PyRef RunPython(const char* code) {
  PyRef globals = PyRef::steal(PyDict_New());
  // The import statement finds __import__ through this entry. PyEval_GetBuiltins returns a
  // borrowed reference and the dict takes its own, so nothing is to be released here.
  if (!globals || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0) {
    PyErr_Print();
    return PyRef();
  }
  // One dict serves as globals and locals, so names assigned at the top level end up in the
  // returned namespace and functions can see them too: DerivedTwice.__init__ looks up Derived
  // there. The result itself only tells success from failure.
  PyRef result = PyRef::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
  if (!result) {
    PyErr_Print();
    return PyRef();
  }
  return globals;
}

// A new reference to the value of `name` in the namespace `globals` (null if absent).
PyRef Get(const PyRef& globals, const char* name) {
  // The reference taken here keeps the object alive even if the namespace goes first.
  return PyRef::borrow(PyDict_GetItemString(globals.get(), name));  // borrowed there
}

// Objects of Python origin: empty proxies made from Python and things that are no proxy.
// ROOT is imported here; its type must be the one that TPython's proxies have.
const char kPythonObjects[] =
    "import ROOT\n"
    "class Derived(ROOT.ObjectProxy):\n"
    "    pass\n"
    "class DerivedTwice(Derived):\n"
    "    def __init__(self, tag):\n"
    "        Derived.__init__(self)\n"
    "        self.tag = tag\n"
    "proxy_type = ROOT.ObjectProxy\n"
    "empty = ROOT.ObjectProxy()\n"
    "derived = Derived()\n"
    "derived_twice = DerivedTwice('x')\n"
    "number = 5\n"
    "text = 'ZANT::Data'\n"
    "mapping = {}\n";

TEST(ObjectProxyFromVoidPtr, OwningProxyDeletesTheObjectOnceWithItsLastReference) {
  // Made with new because the proxy is told to own it and will delete it; the test must not.
  Counted* object = new Counted();
  const int deleted = Counted::deleted;
  PyObject* proxy = TPython::ObjectProxy_FromVoidPtr(object, kCounted, true);
  ASSERT_NE(proxy, nullptr) << TakeErrorMessage();
  // A count of 1 means that the test holds the sole reference, so the last Py_DECREF below is the
  // one that ends the proxy. The references are handled by hand, without PyRef, to fix that
  // moment.
  EXPECT_EQ(Py_REFCNT(proxy), 1);

  Py_INCREF(proxy);
  Py_DECREF(proxy);
  EXPECT_EQ(Counted::deleted, deleted);  // a reference is left

  Py_DECREF(proxy);
  EXPECT_EQ(Counted::deleted, deleted + 1);
}

TEST(ObjectProxyFromVoidPtr, ProxyThatDoesNotOwnNeverDeletes) {
  struct Case {
    const char* description;
    bool pass_owns;  // false: rely on the default argument
  };
  for (const Case& c : {Case{"python_owns false", true}, Case{"default argument", false}}) {
    SCOPED_TRACE(c.description);
    Counted object;
    // Read anew in each pass, since the stack object of the pass before has raised the count when
    // it went out of scope.
    const int deleted = Counted::deleted;
    PyObject* proxy = c.pass_owns ? TPython::ObjectProxy_FromVoidPtr(&object, kCounted, false)
                                  : TPython::ObjectProxy_FromVoidPtr(&object, kCounted);
    ASSERT_NE(proxy, nullptr) << TakeErrorMessage();
    Py_DECREF(proxy);
    // Checked while the object is still in scope, so any deletion counted here could come only
    // from the proxy.
    EXPECT_EQ(Counted::deleted, deleted);
  }
}

TEST(ObjectProxyFromVoidPtr, UnknownClassNameGivesTypeErrorAndLeavesTheObject) {
  // Null, empty, unregistered, wrong case, a trailing space and a missing scope: the name has to
  // match a registered one exactly.
  const char* names[] = {nullptr, "", "RootBridgeTest::Missing", "rootbridgetest::counted",
                         "RootBridgeTest::Counted ", "Counted"};
  for (const char* name : names) {
    SCOPED_TRACE(name != nullptr ? name : "(null)");
    Counted object;
    const int deleted = Counted::deleted;
    // Makes sure that the error found after the call comes from that call and not from an earlier
    // pass.
    ASSERT_EQ(PyErr_Occurred(), nullptr);

    // Ownership is offered with true, but a failed call must leave the object with its caller. It
    // lives on the stack here, so deleting it would be an error as well as a miscount.
    EXPECT_EQ(TPython::ObjectProxy_FromVoidPtr(&object, name, true), nullptr);

    ASSERT_NE(PyErr_Occurred(), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    const std::string message = TakeErrorMessage();
    if (name != nullptr) {
      // The message has to quote the name as given; for the empty name that means a pair of quotes
      // with nothing between them.
      EXPECT_NE(message.find(std::string("\"") + name + "\""), std::string::npos) << message;
    } else {
      EXPECT_FALSE(message.empty());
    }
    EXPECT_EQ(Counted::deleted, deleted);
  }
}

TEST(ObjectProxyFromVoidPtr, ProxyNamesItsClass) {
  Counted counted;
  Other other;
  struct Case {
    void* address;
    const char* name;
  };
  // The null address shows that the class name comes from the name passed in, not from the object.
  for (const Case& c : {Case{&counted, kCounted}, Case{&other, kOther}, Case{nullptr, kOther}}) {
    SCOPED_TRACE(c.name);
    PyRef proxy = PyRef::steal(TPython::ObjectProxy_FromVoidPtr(c.address, c.name));
    ASSERT_TRUE(proxy) << TakeErrorMessage();
    // The cast serves Python 2, where this function takes a plain char*. A null format means a
    // call without arguments.
    PyRef name = PyRef::steal(PyObject_CallMethod(proxy.get(), const_cast<char*>("Class_Name"),
                                                  nullptr));
    ASSERT_TRUE(name) << TakeErrorMessage();
    ASSERT_TRUE(ZantPyText_CheckExact(name.get()));
    EXPECT_STREQ(ZantPyText_AsUTF8(name.get()), c.name);
  }
}

TEST(ObjectProxyCheck, TrueForProxiesAndSubclassInstancesOnly) {
  PyRef python = RunPython(kPythonObjects);
  ASSERT_TRUE(python);
  Counted object;
  PyRef proxy = PyRef::steal(TPython::ObjectProxy_FromVoidPtr(&object, kCounted));
  PyRef null_proxy = PyRef::steal(TPython::ObjectProxy_FromVoidPtr(nullptr, kCounted));
  ASSERT_TRUE(proxy && null_proxy) << TakeErrorMessage();

  struct Case {
    const char* description;
    PyObject* object;
    bool expected;
  };
  PyRef empty = Get(python, "empty");
  PyRef derived = Get(python, "derived");
  PyRef derived_twice = Get(python, "derived_twice");
  PyRef proxy_type = Get(python, "proxy_type");
  PyRef number = Get(python, "number");
  PyRef text = Get(python, "text");
  PyRef mapping = Get(python, "mapping");
  ASSERT_TRUE(empty && derived && derived_twice && proxy_type && number && text && mapping);
  // The table holds plain pointers borrowed from the PyRefs above, which have to outlive it.
  const Case cases[] = {
      {"proxy from C++", proxy.get(), true},
      {"proxy of null from C++", null_proxy.get(), true},
      {"ROOT.ObjectProxy()", empty.get(), true},
      {"subclass instance", derived.get(), true},
      {"instance of a subclass of a subclass", derived_twice.get(), true},
      {"the proxy type itself", proxy_type.get(), false},
      {"int", number.get(), false},
      {"str", text.get(), false},
      {"dict", mapping.get(), false},
      {"None", Py_None, false},
      {"null", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(TPython::ObjectProxy_Check(c.object), c.expected);
    // A negative answer, even for null, is no error and must leave none pending.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
  // One proxy type in the process: the module's is the one TPython makes proxies of.
  EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(proxy.get())), proxy_type.get());
}

TEST(TPyReturn, GivesTheAddressAndLeavesTheReferenceCountAsItWas) {
  PyRef python = RunPython(kPythonObjects);
  ASSERT_TRUE(python);
  Counted object;
  PyRef proxy = PyRef::steal(TPython::ObjectProxy_FromVoidPtr(&object, kCounted));
  PyRef null_proxy = PyRef::steal(TPython::ObjectProxy_FromVoidPtr(nullptr, kCounted));
  ASSERT_TRUE(proxy && null_proxy) << TakeErrorMessage();
  PyRef empty = Get(python, "empty");
  PyRef derived = Get(python, "derived");
  PyRef number = Get(python, "number");
  PyRef none = PyRef::borrow(Py_None);
  ASSERT_TRUE(empty && derived && number);

  struct Case {
    const char* description;
    PyObject* object;
    void* expected;
  };
  const Case cases[] = {
      {"proxy of an object", proxy.get(), &object},
      {"proxy of null", null_proxy.get(), nullptr},
      {"ROOT.ObjectProxy()", empty.get(), nullptr},
      {"subclass instance", derived.get(), nullptr},
      {"int", number.get(), nullptr},
      {"None", none.get(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // For an object counted at n, the Py_INCREF makes n + 1, the holder takes over that reference
    // without adding one, and its destructor brings the count back to n.
    const Py_ssize_t before = Py_REFCNT(c.object);
    // An immortal object (None from Python 3.12 on) keeps its count whatever is taken.
    const bool counted = !IsImmortal(c.object);
    {
      Py_INCREF(c.object);
      TPyReturn held(c.object);  // steals the reference just taken
      if (counted) {
        // A holder that took a reference of its own instead of stealing would show before + 2
        // here.
        EXPECT_EQ(Py_REFCNT(c.object), before + 1);
      }
      const void* address = held;
      EXPECT_EQ(address, c.expected);
    }
    // The inner block has ended, so the holder has released its reference. One release too many or
    // too few would show as a count off by one.
    EXPECT_EQ(Py_REFCNT(c.object), before);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
}

TEST(TPyReturn, HoldingNullGivesNull) {
  // Both the conversion and the destructor at the end of the test have to cope with a holder that
  // has no object.
  TPyReturn held(nullptr);
  EXPECT_EQ(static_cast<void*>(held), nullptr);
}

TEST(TVersionCheck, SilentOnTheBridgesVersionAndWarnsOnAnother) {
  struct Case {
    int code;
    const char* version;  // null: no warning expected
  };
  const Case cases[] = {
      {ROOT_VERSION_CODE, nullptr},
      {ROOT_VERSION(5, 34, 37), "5.34/37"},
      {ROOT_VERSION(5, 34, 0), "5.34/00"},
      {ROOT_VERSION(6, 2, 8), "6.02/08"},
      {0, "0.00/00"},
  };
  // The code packs the three parts as 5 * 65536 + 34 * 256 + 36 = 336420.
  EXPECT_EQ(ROOT_VERSION_CODE, 336420);
  EXPECT_EQ(ROOT_VERSION(5, 34, 36), ROOT_VERSION_CODE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Capturing has to start before the check is constructed, because the constructor is what
    // prints the warning.
    testing::internal::CaptureStderr();
    TVersionCheck check(c.code);
    // Ends the capture before any expectation or the continue, so that no pass leaves it running
    // for the next.
    const std::string output = testing::internal::GetCapturedStderr();
    if (c.version == nullptr) {
      EXPECT_EQ(output, "");
      continue;
    }
    EXPECT_NE(output.find("5.34/36"), std::string::npos) << output;
    // Minor and patch numbers are padded to two digits and the major number is not: 6, 2, 8
    // appears as 6.02/08.
    EXPECT_NE(output.find(c.version), std::string::npos) << output;
    // One line.
    ASSERT_FALSE(output.empty());
    // The first newline must be the last character. With empty output both sides would be npos and
    // compare equal, which is why emptiness is ruled out first.
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  }
}

}  // namespace
