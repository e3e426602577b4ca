#include "pyedge/converter/PyDictStringConverter.hh"

#include <ostream>

#include "core/services/Exception.hh"
#include "core/services/Squeak.hh"
#include "pyedge/glue/PyErrorPending.hh"
#include "pyedge/glue/PyCompat.hh"
#include "pyedge/glue/PyRef.hh"

namespace ZANT {

namespace {

const char kLocation[] = "PyDictStringConverter::_convert";

// The characters of a new reference to a str, released here; "?" where there are none.
std::string TextOf(PyObject* object) {
  const PyRef owned = PyRef::steal(object);
  const char* characters = owned ? ZantPyText_AsUTF8(owned.get()) : nullptr;
  if (characters == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return characters;
}

// The Python error set, as its type's name and its text ("TypeError: ..."), taken off
// the interpreter.
std::string TakePythonError() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);  // new references, or null
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef owned_type = PyRef::steal(type), owned_value = PyRef::steal(value),
              owned_traceback = PyRef::steal(traceback);
  std::string description = TextOf(PyObject_GetAttrString(type, "__name__"));
  const std::string text = value != nullptr ? TextOf(PyObject_Str(value)) : std::string();
  if (!text.empty()) description += ": " + text;
  return description;
}

// Our exception is the one that counts: the interpreter's own error, where a call left
// one, is cleared so that no later call returns with it still set, and logged, since our
// fixed message does not say what it was. An error that is not an Exception (Ctrl-C's
// KeyboardInterrupt), and a MemoryError, are not ours to replace: they stay set and
// leave as PyErrorPending.
[[noreturn]] void Fail(const char* message) {
  PyErrorPending::ThrowIfForTheCaller();
  if (PyErr_Occurred() != nullptr) {
    std::ostream& log = Squeak::mout(Squeak::debug);
    if (log) {  // a dropped level's stream is bad: then the text is not even made
      log << kLocation << ": " << message << ": " << TakePythonError() << std::endl;
    }
    PyErr_Clear();
  }
  throw Exceptions::Exception(Exceptions::kRecoverable, message, kLocation);
}

}  // namespace

std::string* PyDictStringConverter::_convert(const PyObject* dict) const {
  // The C API takes non-const pointers; nothing below changes the dict.
  PyObject* input = const_cast<PyObject*>(dict);
  if (!PyDict_Check(input)) Fail("PyDict was NULL");

  // json is imported and dumps looked up on every call: nothing is cached between calls.
  PyRef dumps;
  {
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) Fail("Failed to import json");
    dumps = PyRef::steal(PyObject_GetAttrString(json.get(), "dumps"));
  }
  if (!dumps || !PyCallable_Check(dumps.get())) Fail("Failed to get dumps function");

  PyRef text = PyRef::steal(PyObject_CallFunction(dumps.get(), const_cast<char*>("O"), input));
  dumps.reset();
  const char* characters = text ? ZantPyText_AsUTF8(text.get()) : nullptr;
  if (characters == nullptr) Fail("Failed to extract string from dumps output");
  return new std::string(characters);
}

}  // namespace ZANT
