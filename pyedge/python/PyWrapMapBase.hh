#ifndef ZANT_PYTHON_PYWRAPMAPBASE_HH
#define ZANT_PYTHON_PYWRAPMAPBASE_HH

#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <exception>
#include <new>
#include <string>

#include "python/PyErrorPending.hh"
#include "python/PyCompat.hh"

namespace ZANT {

// Makes a mapper class T a Python extension type whose instances each own one T, with the
// methods birth, death and process and the member can_convert, and creates the extension
// module that holds the type. Never instantiated: all data and operations are static, one
// set per T.
//
// T needs a default constructor, a virtual destructor, birth(const std::string&), death()
// and process_pyobj(PyObject*) const returning a new reference.
template <class T>
class PyWrapMapBase {
 public:
  // The record of one Python instance.
  struct PyWrappedMap {
    PyObject_HEAD
    T* map;                 // owned; null until the instance is initialised
    PyObject* can_convert;  // owned reference; null until the instance is initialised
  };

  // Called by the module's entry point, once: fixes the names and the docstrings (an
  // empty docstring keeps the default), prepares the type and publishes it in a new
  // module. A failure leaves the Python error set, which makes the import fail.
  static void PyWrapMapBaseModInit(std::string class_name, std::string class_docstring,
                                   std::string birth_docstring, std::string death_docstring,
                                   std::string process_docstring);

  // The type's constructor slot, called by the interpreter: a new instance without a
  // mapper.
  static PyObject* _new(PyTypeObject* type, PyObject* args, PyObject* kwds);

  // The type's initialiser slot, called by the interpreter when the type is called and
  // by __init__: gives the instance a mapper and can_convert where it has none.
  static int _init(PyWrappedMap* self, PyObject* args, PyObject* kwds);

  // The type's deallocator slot, called by the interpreter when the last reference goes.
  static void _dealloc(PyWrappedMap* self);

  // Python method birth(datacards), called by the framework's Python driver.
  static PyObject* birth(PyObject* self, PyObject* args, PyObject* kwds);

  // Python method death(), called by the framework's Python driver.
  static PyObject* death(PyObject* self, PyObject* args, PyObject* kwds);

  // Python method process(data), called by the framework's Python driver: a ROOT object
  // proxy of the processed ZANT::Data.
  static PyObject* process(PyObject* self, PyObject* args, PyObject* kwds);

  static std::string _class_name;
  static std::string _module_name;
  static std::string _path_name;
  static std::string _class_docstring;
  static std::string _birth_docstring;
  static std::string _death_docstring;
  static std::string _process_docstring;

  static PyMethodDef _methods[4];
  static PyMemberDef _members[2];
  static PyMethodDef _module_methods[1];
  static PyTypeObject _class_type;

 private:
  PyWrapMapBase() = delete;

  // The load-time initialisation: fills the method table and the type's fixed slots and
  // points the texts at the strings. Run by the initialiser of _load_time_init.
  static bool LoadTimeInit();
  static const bool _load_time_init;

  // Points the methods' docs and the type's doc and name at the strings; called after
  // every change of the strings.
  static void PointAtStrings();

  // A function of ours as the pointer type that the interpreter's tables declare. The
  // interpreter calls it as its flags or slot say (with keywords for METH_KEYWORDS, self
  // as the instance record for the slots), so the call matches the function's own type.
  // The detour through void (*)() marks the cast as deliberate.
  template <class Slot, class Function>
  static Slot SlotCast(Function function) {
    return reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(function));
  }

  // The mapper of a method's self; null for an instance that was never initialised.
  static T* MapOf(PyObject* self) { return reinterpret_cast<PyWrappedMap*>(self)->map; }

  // Sets the error of a method called on an instance without a mapper; returns null.
  static PyObject* NotInitialised();
};

// ---------------------------------------------------------------------------------------
// Static data, initialised when the module's file is loaded. The tables and the type are
// zero-filled or constant-initialised before anything runs. The strings must be
// constructed before _load_time_init points the texts at them, but C++ leaves the order
// of a class template's statics open (and GCC does run _load_time_init first), so the
// strings are given an earlier initialisation priority than everything of the default
// one.
#define ZANT_PYWRAPMAPBASE_STRING_FIRST __attribute__((init_priority(65000)))

template <class T>
std::string PyWrapMapBase<T>::_class_name ZANT_PYWRAPMAPBASE_STRING_FIRST;

template <class T>
std::string PyWrapMapBase<T>::_module_name ZANT_PYWRAPMAPBASE_STRING_FIRST;

template <class T>
std::string PyWrapMapBase<T>::_path_name ZANT_PYWRAPMAPBASE_STRING_FIRST;

template <class T>
std::string PyWrapMapBase<T>::_class_docstring ZANT_PYWRAPMAPBASE_STRING_FIRST =
    std::string("Class for processing the ZANT data.\n\n") + "  def __init__(self)\n" +
    "    Initialise the class\n";

template <class T>
std::string PyWrapMapBase<T>::_birth_docstring ZANT_PYWRAPMAPBASE_STRING_FIRST =
    std::string("Initialise the mapper based on datacards\n\n") +
    " - datacards: string representation of the control variables\n";

template <class T>
std::string PyWrapMapBase<T>::_death_docstring ZANT_PYWRAPMAPBASE_STRING_FIRST =
    "Deinitialise the mapper ready for the next run\n";

template <class T>
std::string PyWrapMapBase<T>::_process_docstring ZANT_PYWRAPMAPBASE_STRING_FIRST =
    std::string("Process the data\n\n") +
    " - data: a ZANT::Data event, either in json, string or ZANT\n" +
    " native representation.\n";

#undef ZANT_PYWRAPMAPBASE_STRING_FIRST

// Filled at load time: the functions go in through casts, which a constant initialiser
// cannot hold.
template <class T>
PyMethodDef PyWrapMapBase<T>::_methods[4];

// The member table's texts are char* in this C API; the interpreter never writes them.
template <class T>
PyMemberDef PyWrapMapBase<T>::_members[2] = {
    {const_cast<char*>("can_convert"), T_OBJECT_EX, offsetof(PyWrappedMap, can_convert), 0,
     const_cast<char*>(
         "Returns true if the module can do conversions, else false (or non-existent)")},
    {nullptr, 0, 0, 0, nullptr}};

template <class T>
PyMethodDef PyWrapMapBase<T>::_module_methods[1] = {{nullptr, nullptr, 0, nullptr}};

// Zero-filled; its fixed slots are set at load time and the rest by PyType_Ready.
template <class T>
PyTypeObject PyWrapMapBase<T>::_class_type;

template <class T>
const bool PyWrapMapBase<T>::_load_time_init = PyWrapMapBase<T>::LoadTimeInit();

// ---------------------------------------------------------------------------------------
// Operations.

template <class T>
bool PyWrapMapBase<T>::LoadTimeInit() {
  const int flags = METH_VARARGS | METH_KEYWORDS;
  _methods[0] = {"birth", SlotCast<PyCFunction>(&birth), flags, nullptr};
  _methods[1] = {"death", SlotCast<PyCFunction>(&death), flags, nullptr};
  _methods[2] = {"process", SlotCast<PyCFunction>(&process), flags, nullptr};
  _methods[3] = {nullptr, nullptr, 0, nullptr};

  // A static type is never deallocated: it starts with the one reference it holds on
  // itself. Its metatype is left to PyType_Ready.
  Py_SET_REFCNT(&_class_type, 1);
  _class_type.tp_basicsize = sizeof(PyWrappedMap);
  _class_type.tp_itemsize = 0;
  _class_type.tp_dealloc = SlotCast<destructor>(&_dealloc);
  _class_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  _class_type.tp_methods = _methods;
  _class_type.tp_members = _members;
  _class_type.tp_init = SlotCast<initproc>(&_init);
  _class_type.tp_new = &_new;

  PointAtStrings();
  return true;
}

template <class T>
void PyWrapMapBase<T>::PointAtStrings() {
  _methods[0].ml_doc = _birth_docstring.c_str();
  _methods[1].ml_doc = _death_docstring.c_str();
  _methods[2].ml_doc = _process_docstring.c_str();
  _class_type.tp_doc = _class_docstring.c_str();
  _class_type.tp_name = _path_name.c_str();
}

template <class T>
void PyWrapMapBase<T>::PyWrapMapBaseModInit(std::string class_name,
                                            std::string class_docstring,
                                            std::string birth_docstring,
                                            std::string death_docstring,
                                            std::string process_docstring) {
  // The load-time initialisation ran when the module's file was loaded; this use makes
  // sure that it is part of every module that calls this function.
  static_cast<void>(_load_time_init);

  try {
    if (!class_docstring.empty()) _class_docstring = class_docstring;
    if (!birth_docstring.empty()) _birth_docstring = birth_docstring;
    if (!death_docstring.empty()) _death_docstring = death_docstring;
    if (!process_docstring.empty()) _process_docstring = process_docstring;
    _class_name = class_name;
    _module_name = "_" + _class_name;
    _path_name = "_" + _class_name + "." + _class_name;
  } catch (const std::bad_alloc&) {
    // A string that did change has new storage: point the texts at what is there now.
    PointAtStrings();
    PyErr_NoMemory();
    return;
  }
  PointAtStrings();

  if (PyType_Ready(&_class_type) < 0) return;

  PyObject* module = PyCompat::CreateModule(
      _module_name.c_str(), _module_methods,
      "Please import the class directly from the ZANT module.");  // borrowed
  if (module == nullptr) return;

  PyObject* type = reinterpret_cast<PyObject*>(&_class_type);
  Py_INCREF(type);  // the module's reference, stolen by PyModule_AddObject on success
  if (PyModule_AddObject(module, _class_name.c_str(), type) < 0) {
    // Not stolen on failure; the error set makes the import fail.
    Py_DECREF(type);
  }
}

template <class T>
PyObject* PyWrapMapBase<T>::_new(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwds*/) {
  PyObject* self = type->tp_alloc(type, 0);  // new reference, zero-filled
  if (self == nullptr) return nullptr;
  // can_convert is null from the zero fill.
  reinterpret_cast<PyWrappedMap*>(self)->map = nullptr;
  return self;
}

template <class T>
int PyWrapMapBase<T>::_init(PyWrappedMap* self, PyObject* /*args*/, PyObject* /*kwds*/) {
  if (self->map == nullptr) {
    try {
      self->map = new T();
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return -1;
    } catch (const std::exception& exc) {
      PyErr_SetString(PyExc_ValueError, exc.what());
      return -1;
    } catch (...) {
      PyErr_SetString(PyExc_SystemError, "Caught an unknown error while creating the mapper");
      return -1;
    }
  }
  if (self->can_convert == nullptr) {
    Py_INCREF(Py_True);
    self->can_convert = Py_True;  // the instance's own reference
  }
  return 0;
}

template <class T>
void PyWrapMapBase<T>::_dealloc(PyWrappedMap* self) {
  T* map = self->map;
  self->map = nullptr;
  delete map;
  Py_CLEAR(self->can_convert);
  // The instance's own type frees it: a Python subclass may use another allocator.
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

template <class T>
PyObject* PyWrapMapBase<T>::NotInitialised() {
  PyErr_SetString(PyExc_ValueError, "self was not initialised properly");
  return nullptr;
}

template <class T>
PyObject* PyWrapMapBase<T>::birth(PyObject* self, PyObject* args, PyObject* kwds) {
  T* map = MapOf(self);
  if (map == nullptr) return NotInitialised();

  static char* kwlist[] = {const_cast<char*>("datacards"), nullptr};
  const char* datacards = nullptr;  // borrowed from the argument
  if (!PyArg_ParseTupleAndKeywords(args, kwds, ZANT_PYTHON_TEXT_FORMAT "|", kwlist,
                                   ZANT_PYTHON_TEXT_ARG(&datacards))) {
    return nullptr;
  }
  try {
    map->birth(std::string(datacards));
  } catch (const std::exception& exc) {
    // Replaces any error that the mapper left set.
    PyErr_SetString(PyExc_ValueError, exc.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Caught an unknown error during birth");
    return nullptr;
  }
  Py_RETURN_NONE;
}

template <class T>
PyObject* PyWrapMapBase<T>::death(PyObject* self, PyObject* /*args*/, PyObject* /*kwds*/) {
  T* map = MapOf(self);
  if (map == nullptr) return NotInitialised();

  try {
    map->death();
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_ValueError, exc.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Caught an unknown error during death");
    return nullptr;
  }
  Py_RETURN_NONE;
}

template <class T>
PyObject* PyWrapMapBase<T>::process(PyObject* self, PyObject* args, PyObject* kwds) {
  const T* map = MapOf(self);
  if (map == nullptr) return NotInitialised();

  static char* kwlist[] = {const_cast<char*>("data"), nullptr};
  PyObject* data = nullptr;  // borrowed from the arguments
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|", kwlist, &data)) {
    return nullptr;
  }
  try {
    return map->process_pyobj(data);  // a new reference, handed on as it is
  } catch (const PyErrorPending&) {
    return nullptr;  // the interpreter's error, set where it arose, stands
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_ValueError, exc.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Caught an unknown error during process");
    return nullptr;
  }
}

}  // namespace ZANT

#endif
