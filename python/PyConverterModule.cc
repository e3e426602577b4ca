// The private extension module ZANT._converter, behind ZANT.converter: the spill data of
// any form that a mapper's process accepts, written out as JSON text, as a new ZANT::Data
// proxy or as a "JsonCpp" capsule. It converts nothing itself: the input is unwrapped as
// process unwraps it, and the record is written by the framework's spill converter.
//
// Python.h comes first, as the interpreter's headers require.
#include <Python.h>

#include <exception>
#include <memory>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "converter/ConverterFactory.hh"
#include "core/records/Data.hh"
#include "python/PyCompat.hh"
#include "python/PyObjectWrapper.hh"

namespace {

using ZANT::Data;

const char kCapsuleName[] = "JsonCpp";

// The record of what Python handed in (borrowed), owned by the caller. Throws what the
// unwrapping throws.
std::unique_ptr<Data> converter_record(PyObject* py_input) {
  return std::unique_ptr<Data>(ZANT::PyObjectWrapper::unwrap_pyobject<Data>(py_input));
}

// The document of what Python handed in (borrowed), owned by the caller. Throws what the
// unwrapping and the spill converter throw.
std::unique_ptr<Json::Value> converter_document(PyObject* py_input) {
  const std::unique_ptr<Data> data = converter_record(py_input);
  return std::unique_ptr<Json::Value>(
      ZANT::ConverterFactory().convert<Data, Json::Value>(data.get()));
}

// Sets the Python error for the exception being handled and returns null. Our error
// replaces any that the interpreter still had set.
PyObject* converter_raise_caught() {
  try {
    throw;
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_ValueError, exc.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Caught an unknown error during the conversion");
  }
  return nullptr;
}

// The capsule's destructor, called by the interpreter when the capsule goes: the capsule
// owns its document.
void converter_capsule_destructor(PyObject* capsule) {
  void* document = PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule));
  if (document == nullptr) {
    PyErr_Clear();  // nothing to free, and nobody to report to
    return;
  }
  delete static_cast<Json::Value*>(document);
}

// string_repr(obj): the JSON text of the spill. METH_O: py_input is borrowed.
PyObject* converter_string_repr(PyObject* /*module*/, PyObject* py_input) {
  std::string text;
  try {
    const std::unique_ptr<Json::Value> document = converter_document(py_input);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    text = Json::writeString(builder, *document);
  } catch (...) {
    return converter_raise_caught();
  }
  return ZantPyText_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// data_repr(obj): a new proxy of a ZANT::Data that owns its record. METH_O: py_input is
// borrowed.
PyObject* converter_data_repr(PyObject* /*module*/, PyObject* py_input) {
  try {
    std::unique_ptr<Data> data = converter_record(py_input);
    PyObject* proxy =
        ZANT::PyObjectWrapper::wrap_root_object_proxy<Data>(data.get(), "ZANT::Data");
    data.release();  // owned by the proxy now
    return proxy;
  } catch (...) {
    return converter_raise_caught();
  }
}

// capsule_repr(obj): a new capsule named "JsonCpp" that owns the spill's document.
// METH_O: py_input is borrowed.
PyObject* converter_capsule_repr(PyObject* /*module*/, PyObject* py_input) {
  std::unique_ptr<Json::Value> document;
  try {
    document = converter_document(py_input);
  } catch (...) {
    return converter_raise_caught();
  }
  PyObject* capsule = PyCapsule_New(document.get(), kCapsuleName, converter_capsule_destructor);
  if (capsule == nullptr) return nullptr;  // the document is still ours, and freed
  document.release();  // owned by the capsule now
  return capsule;
}

PyMethodDef converter_methods[] = {
    {"string_repr", converter_string_repr, METH_O,
     "string_repr(obj) -> str\n\nThe spill's JSON text."},
    {"data_repr", converter_data_repr, METH_O,
     "data_repr(obj) -> ROOT proxy\n\nA new ZANT::Data record of the spill."},
    {"capsule_repr", converter_capsule_repr, METH_O,
     "capsule_repr(obj) -> capsule\n\nA new \"JsonCpp\" capsule that owns the spill's "
     "document."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Called by the interpreter once, on `import ZANT._converter`. A failure leaves the Python
// error set, which makes the import fail.
ZANT_PYTHON_MODULE_INIT(_converter) {
  // Borrowed; nothing more to add, so a null result needs nothing but its error.
  ZANT::PyCompat::CreateModule("_converter", converter_methods,
                               "Private helpers of ZANT.converter; import that module instead.");
}
