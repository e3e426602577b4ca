#ifndef ZANT_PYEDGE_GLUE_PYCOMPAT_HH
#define ZANT_PYEDGE_GLUE_PYCOMPAT_HH

// The one place where the Python 2.7 and the Python 3 C APIs differ for this code: module
// creation and entry points, text objects, the object-header setters, and the reading of
// JSON text and dicts handed in. Everything else is written once against the calls common
// to both.
#include <Python.h>

#include <cstdio>
#include <string>

#include "pyedge/glue/PyErrorPending.hh"

#if PY_MAJOR_VERSION >= 3
#define ZANT_PYTHON3 1
#endif

// Text objects: the native str of each version (bytes on 2.7, unicode on 3).
#ifdef ZANT_PYTHON3
#define ZantPyText_Check PyUnicode_Check
#define ZantPyText_CheckExact PyUnicode_CheckExact
#define ZantPyText_FromString PyUnicode_FromString
#define ZantPyText_FromStringAndSize PyUnicode_FromStringAndSize
#define ZantPyText_FromFormat PyUnicode_FromFormat
#define ZantPyText_AsUTF8 PyUnicode_AsUTF8
#define ZantPyInt_FromLong PyLong_FromLong
#define ZantPyBytes_Check PyBytes_Check
#define ZantPyBytes_AsStringAndSize PyBytes_AsStringAndSize
#define ZantPyBytes_FromStringAndSize PyBytes_FromStringAndSize
#else
#define ZantPyText_Check PyString_Check
#define ZantPyText_CheckExact PyString_CheckExact
#define ZantPyText_FromString PyString_FromString
#define ZantPyText_FromStringAndSize PyString_FromStringAndSize
#define ZantPyText_FromFormat PyString_FromFormat
#define ZantPyText_AsUTF8 PyString_AsString
#define ZantPyInt_FromLong PyInt_FromLong
#define ZantPyBytes_Check PyString_Check
#define ZantPyBytes_AsStringAndSize PyString_AsStringAndSize
#define ZantPyBytes_FromStringAndSize PyString_FromStringAndSize
#endif

// The object-header setters of Python 3.9 and later; before, the fields were assignable.
#if PY_VERSION_HEX < 0x030900A4
#define Py_SET_REFCNT(object, count) (Py_REFCNT(object) = (count))
#define Py_SET_TYPE(object, type) (Py_TYPE(object) = (type))
#endif

namespace ZANT {
namespace PyCompat {

#ifdef ZANT_PYTHON3
// The module made by CreateModule during the current import (a new reference), until the
// entry point of the same source file hands it to the interpreter. Imports run one at a
// time, under the GIL.
static inline PyObject*& ModuleBeingImported() {
  static PyObject* module = nullptr;
  return module;
}

// Once the body of a module's entry point has run: the new module, or null where the body
// left a Python error set (the half-made module is released).
static inline PyObject* HandOverModule() {
  PyObject* module = ModuleBeingImported();
  ModuleBeingImported() = nullptr;
  if (PyErr_Occurred()) {
    Py_XDECREF(module);
    return nullptr;
  }
  return module;
}
#endif

// Creates the module being imported, once per import. The result is
// borrowed, as Py_InitModule3 gives it on 2.7 (on 3 the entry point hands it over); null
// with the Python error set on failure. `name`, `methods` and `doc` must outlive the module.
// Local to each source file, as its module definition is: every module has its own.
static inline PyObject* CreateModule(const char* name, PyMethodDef* methods, const char* doc) {
#ifdef ZANT_PYTHON3
  static PyModuleDef definition;  // the one module of this source file, made once
  definition = PyModuleDef{PyModuleDef_HEAD_INIT, name, doc, -1, methods,
                           nullptr, nullptr, nullptr, nullptr};
  PyObject* module = PyModule_Create(&definition);
  ModuleBeingImported() = module;
  return module;
#else
  return Py_InitModule3(name, methods, doc);
#endif
}

// JSON text handed in as Python text: the characters up to the first NUL byte, or false if
// `object` is no text object. 2.7: a str (unicode is no text here). 3: bytes as they are, or
// a str as its UTF-8 bytes; a str without a UTF-8 form (a lone surrogate) is no text either,
// and the interpreter's error from trying is cleared (but for a MemoryError, thrown as
// PyErrorPending).
inline bool JsonText(PyObject* object, std::string* text) {
#ifdef ZANT_PYTHON3
  const char* characters = nullptr;  // borrowed from `object`
  if (PyBytes_Check(object)) {
    characters = PyBytes_AS_STRING(object);
  } else if (PyUnicode_Check(object)) {
    characters = PyUnicode_AsUTF8(object);
    if (characters == nullptr) {
      PyErrorPending::ThrowIfForTheCaller();  // out of memory, not a str without UTF-8
      PyErr_Clear();
      return false;
    }
  } else {
    return false;
  }
  *text = characters;
  return true;
#else
  if (!PyString_Check(object)) return false;
  *text = PyString_AsString(object);
  return true;
#endif
}

// A new dict holding the items stored in `dict` (a dict or a subclass), null with the
// Python error set on failure. 2.7's PyDict_Copy does exactly this; Python 3's goes
// through a subclass's overriding keys() or __iter__, so there a subclass is copied from
// the snapshot of its stored items that PyDict_Items gives.
inline PyObject* CopyStoredItems(PyObject* dict) {
#ifdef ZANT_PYTHON3
  if (PyDict_CheckExact(dict)) return PyDict_Copy(dict);
  PyObject* items = PyDict_Items(dict);  // new reference: a list of (key, value) pairs
  if (items == nullptr) return nullptr;
  PyObject* copy = PyDict_New();
  for (Py_ssize_t i = 0; copy != nullptr && i < PyList_GET_SIZE(items); ++i) {
    PyObject* item = PyList_GET_ITEM(items, i);  // borrowed, held by `items`
    if (PyDict_SetItem(copy, PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)) < 0) {
      Py_CLEAR(copy);
    }
  }
  Py_DECREF(items);
  return copy;
#else
  return PyDict_Copy(dict);
#endif
}

#ifdef ZANT_PYTHON3
// The "O&" converter of a text argument: a str as its UTF-8 bytes, or bytes as they are,
// refused with the errors of the "s" format where it holds a NUL. `address` is a
// const char** that is set to characters borrowed from `object`.
inline int TextArgument(PyObject* object, void* address) {
  const char* characters = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(object)) {
    characters = PyBytes_AS_STRING(object);
    size = PyBytes_GET_SIZE(object);
  } else if (PyUnicode_Check(object)) {
    characters = PyUnicode_AsUTF8AndSize(object, &size);
    if (characters == nullptr) return 0;
  } else {
    PyErr_Format(PyExc_TypeError, "argument must be str or bytes, not %.80s",
                 Py_TYPE(object)->tp_name);
    return 0;
  }
  if (std::char_traits<char>::length(characters) != static_cast<size_t>(size)) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return 0;
  }
  *static_cast<const char**>(address) = characters;
  return 1;
}
#endif

// Starts the interpreter embedded in a program, as the interpreter `program` (so that it
// finds its own standard library) and without signal handlers. False, with the reason
// printed, where it cannot start.
inline bool StartInterpreter(const char* program) {
#ifdef ZANT_PYTHON3
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.install_signal_handlers = 0;
  PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, program);
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    std::fprintf(stderr, "cannot start Python: %s\n", status.err_msg ? status.err_msg : "?");
    return false;
  }
#else
  static std::string name;  // the interpreter keeps the pointer
  name = program;
  Py_SetProgramName(&name[0]);
  Py_InitializeEx(0);
#endif
  return true;
}

}  // namespace PyCompat
}  // namespace ZANT

// A text argument of PyArg_ParseTupleAndKeywords: the format ZANT_PYTHON_TEXT_FORMAT with
// the arguments ZANT_PYTHON_TEXT_ARG(&characters), for a const char* characters. 2.7: "s",
// a str (or a unicode of ASCII text); 3: a str or bytes (PyCompat::TextArgument).
#ifdef ZANT_PYTHON3
#define ZANT_PYTHON_TEXT_FORMAT "O&"
#define ZANT_PYTHON_TEXT_ARG(pointer) &::ZANT::PyCompat::TextArgument, (pointer)
#else
#define ZANT_PYTHON_TEXT_FORMAT "s"
#define ZANT_PYTHON_TEXT_ARG(pointer) (pointer)
#endif

// The entry point of the extension module `name`, run on its import: init<name> on 2.7,
// PyInit_<name> on 3. The body that follows makes the module with PyCompat::CreateModule
// and returns nothing; a failure leaves the Python error set, which makes the import fail.
#ifdef ZANT_PYTHON3
#define ZANT_PYTHON_MODULE_INIT(name)                                  \
  static void zant_module_body_##name();                               \
  PyMODINIT_FUNC PyInit_##name(void) {                                 \
    zant_module_body_##name();                                         \
    return ::ZANT::PyCompat::HandOverModule();                         \
  }                                                                    \
  static void zant_module_body_##name()
#else
#define ZANT_PYTHON_MODULE_INIT(name) PyMODINIT_FUNC init##name(void)
#endif

#endif
