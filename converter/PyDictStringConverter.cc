#include "converter/PyDictStringConverter.hh"

#include "core/services/Exception.hh"
#include "python/PyCompat.hh"
#include "python/PyRef.hh"

namespace ZANT {

namespace {

// Our exception is the one that counts: the interpreter's own error, where a call left
// one, is cleared so that no later call returns with it still set.
[[noreturn]] void Fail(const char* message) {
  PyErr_Clear();
  throw Exceptions::Exception(Exceptions::kRecoverable, message,
                              "PyDictStringConverter::_convert");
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
