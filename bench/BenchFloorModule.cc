// The private extension module _zant_bench_floor, built for bench_process.py only:
// jsoncpp's own operations that the benchmark times beside process in the same run, and
// the memory pinning of its peak measurement. Not part of the product.
//
// Python.h comes first, as the interpreter's headers require; "s#" gives a Py_ssize_t size.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <malloc.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "bench/FloorReader.hh"
#include "pyedge/glue/PyCompat.hh"

namespace {

// Sets a Python error for the exception being handled and returns null.
PyObject* floor_raise_caught() {
  try {
    throw;
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_RuntimeError, exc.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
  }
  return nullptr;
}

// jsoncpp_read(text): jsoncpp's reader on the text; the document is made and destroyed.
// The interpreter's buffer is read in place, with no copy.
PyObject* floor_jsoncpp_read(PyObject* /*self*/, PyObject* args) {
  const char* text = nullptr;
  Py_ssize_t size = 0;
  if (!PyArg_ParseTuple(args, "s#:jsoncpp_read", &text, &size)) return nullptr;
  try {
    static const ZANT::bench::FloorReader reader;
    Json::Value document;
    std::string errors;
    if (!reader.Parse(text, text + size, &document, &errors)) {
      PyErr_SetString(PyExc_ValueError, errors.c_str());
      return nullptr;
    }
  } catch (...) {
    return floor_raise_caught();
  }
  Py_RETURN_NONE;
}

// value_copy(capsule): one copy of the document of a "JsonCpp" capsule, then destroyed.
PyObject* floor_value_copy(PyObject* /*self*/, PyObject* capsule) {
  const Json::Value* document =
      static_cast<const Json::Value*>(PyCapsule_GetPointer(capsule, "JsonCpp"));
  if (document == nullptr) return nullptr;  // the capsule call set the error
  try {
    const Json::Value copy(*document);
  } catch (...) {
    return floor_raise_caught();
  }
  Py_RETURN_NONE;
}

// The blocks that hold the allocator's free memory while a peak is measured.
std::vector<void*>& floor_pinned() {
  static std::vector<void*>* const pinned = new std::vector<void*>();
  return *pinned;
}

// pin_free_memory(): takes up the memory that the allocator holds free, in small blocks,
// so that the call measured next cannot reuse it unseen and must take fresh pages, which
// the resident-memory peak then shows. Returns the bytes taken.
PyObject* floor_pin_free_memory(PyObject* /*self*/, PyObject* /*args*/) {
  const size_t kBlock = 240;  // small, so that every free chunk can be split into them
  size_t pinned = 0;
  try {
    for (int round = 0; round < 4; ++round) {
      const size_t free_bytes = mallinfo2().fordblks;
      if (free_bytes < (1u << 20)) break;
      const size_t blocks = free_bytes / kBlock;
      floor_pinned().reserve(floor_pinned().size() + blocks);
      for (size_t i = 0; i < blocks; ++i) {
        void* block = std::malloc(kBlock);
        if (block == nullptr) break;
        floor_pinned().push_back(block);
        pinned += kBlock;
      }
    }
  } catch (...) {
    return floor_raise_caught();
  }
  return PyLong_FromSize_t(pinned);
}

// unpin_free_memory(): gives back what pin_free_memory took.
PyObject* floor_unpin_free_memory(PyObject* /*self*/, PyObject* /*args*/) {
  for (void* block : floor_pinned()) std::free(block);
  floor_pinned().clear();
  floor_pinned().shrink_to_fit();
  Py_RETURN_NONE;
}

PyMethodDef floor_methods[] = {
    {"jsoncpp_read", floor_jsoncpp_read, METH_VARARGS,
     "jsoncpp_read(text): parse text with jsoncpp's reader, as strict as the mapper's."},
    {"value_copy", floor_value_copy, METH_O,
     "value_copy(capsule): copy the Json::Value of a \"JsonCpp\" capsule once."},
    {"pin_free_memory", floor_pin_free_memory, METH_NOARGS,
     "pin_free_memory(): take up the allocator's free memory; returns the bytes taken."},
    {"unpin_free_memory", floor_unpin_free_memory, METH_NOARGS,
     "unpin_free_memory(): give back what pin_free_memory took."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Makes the module `_zant_bench_floor` on its import.
ZANT_PYTHON_MODULE_INIT(_zant_bench_floor) {
  ZANT::PyCompat::CreateModule("_zant_bench_floor", floor_methods,
                               "Floors of the mapper's benchmark: the work process cannot avoid.");
}
