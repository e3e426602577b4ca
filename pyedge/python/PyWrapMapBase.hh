#ifndef ZANT_PYEDGE_PYTHON_PYWRAPMAPBASE_HH
#define ZANT_PYEDGE_PYTHON_PYWRAPMAPBASE_HH

#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <string>

#include "pyedge/glue/PyCompat.hh"
#include "pyedge/python/PyThreadState.hh"
#include "pyedge/python/PyWrapMapSupport.hh"

namespace ZANT {

// Makes a mapper class T a Python extension type whose instances each own one T, with the
// methods birth, death and process and the member can_convert, and creates the extension
// module that holds the type. Each method and slot that runs C++ first makes the calling
// thread's state (PyThreadState), as Python may call on any thread. Never instantiated:
// all data and operations are static, one set per T. What does not depend on T is
// compiled once, in PyWrapMapSupport.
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

  // Once per import: fixes the names and the docstrings (an empty docstring keeps the
  // default), prepares the type and publishes it in a new module. A failure leaves the
  // Python error set, which makes the import fail.
  static void PyWrapMapBaseModInit(std::string class_name, std::string class_docstring,
                                   std::string birth_docstring, std::string death_docstring,
                                   std::string process_docstring);

  // The type's constructor slot: a new instance without a mapper.
  static PyObject* _new(PyTypeObject* type, PyObject* args, PyObject* kwds);

  // The type's initialiser slot (a call of the type, and __init__): gives the instance a
  // mapper and can_convert where it has none.
  static int _init(PyWrappedMap* self, PyObject* args, PyObject* kwds);

  // The type's deallocator slot: deletes the mapper and frees the instance.
  static void _dealloc(PyWrappedMap* self);

  // Python method birth(datacards): the mapper's birth with that text; None.
  static PyObject* birth(PyObject* self, PyObject* args, PyObject* kwds);

  // Python method death(): the mapper's death; None.
  static PyObject* death(PyObject* self, PyObject* args, PyObject* kwds);

  // Python method process(data): a ROOT object proxy of the processed ZANT::Data.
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
  using Support = PyWrapMapSupport;

  PyWrapMapBase() = delete;

  // The load-time initialisation: fills the method table and the type's fixed slots and
  // points the texts at the strings. Run by the initialiser of _load_time_init.
  static bool LoadTimeInit();
  static const bool _load_time_init;

  // The statics that hold the type's strings.
  static Support::Texts Texts() {
    return {&_class_name,      &_module_name,     &_path_name,        &_class_docstring,
            &_birth_docstring, &_death_docstring, &_process_docstring};
  }

  // The mapper of a method's self; null for an instance that was never initialised.
  static T* MapOf(PyObject* self) { return reinterpret_cast<PyWrappedMap*>(self)->map; }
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
    PyWrapMapSupport::DefaultClassDocstring();

template <class T>
std::string PyWrapMapBase<T>::_birth_docstring ZANT_PYWRAPMAPBASE_STRING_FIRST =
    PyWrapMapSupport::DefaultBirthDocstring();

template <class T>
std::string PyWrapMapBase<T>::_death_docstring ZANT_PYWRAPMAPBASE_STRING_FIRST =
    PyWrapMapSupport::DefaultDeathDocstring();

template <class T>
std::string PyWrapMapBase<T>::_process_docstring ZANT_PYWRAPMAPBASE_STRING_FIRST =
    PyWrapMapSupport::DefaultProcessDocstring();

#undef ZANT_PYWRAPMAPBASE_STRING_FIRST

// Filled at load time: the functions go in through casts, which a constant initialiser
// cannot hold.
template <class T>
PyMethodDef PyWrapMapBase<T>::_methods[4];

// The member table's texts are char* in this C API; the interpreter never writes them.
template <class T>
PyMemberDef PyWrapMapBase<T>::_members[2] = {
    {const_cast<char*>("can_convert"), T_OBJECT_EX, offsetof(PyWrappedMap, can_convert), 0,
     const_cast<char*>(PyWrapMapSupport::kCanConvertDoc)},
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
  Support::FillTables(_methods, &_class_type, sizeof(PyWrappedMap), Texts(),
                      Support::SlotCast<PyCFunction>(&birth),
                      Support::SlotCast<PyCFunction>(&death),
                      Support::SlotCast<PyCFunction>(&process),
                      Support::SlotCast<destructor>(&_dealloc),
                      Support::SlotCast<initproc>(&_init), &_new, _members);
  return true;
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

  if (!Support::SetTexts(_methods, &_class_type, Texts(), class_name, class_docstring,
                         birth_docstring, death_docstring, process_docstring)) {
    return;
  }
  if (PyType_Ready(&_class_type) < 0) return;

  // Made here, in the source file of the module's entry point, which hands it over.
  PyObject* module = PyCompat::CreateModule(_module_name.c_str(), _module_methods,
                                            Support::kModuleDoc);  // borrowed
  if (module == nullptr) return;
  Support::AddType(module, _class_name, &_class_type);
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
  if (!PyThreadState::Prepare()) return -1;
  if (self->map == nullptr &&
      !Support::Guard(Support::Caller::kInit, [self] { self->map = new T(); })) {
    return -1;
  }
  Support::GiveCanConvert(&self->can_convert);
  return 0;
}

template <class T>
void PyWrapMapBase<T>::_dealloc(PyWrappedMap* self) {
  PyThreadState::PrepareQuietly();
  T* map = self->map;
  self->map = nullptr;
  delete map;
  Support::FreeInstance(reinterpret_cast<PyObject*>(self), &self->can_convert);
}

template <class T>
PyObject* PyWrapMapBase<T>::birth(PyObject* self, PyObject* args, PyObject* kwds) {
  if (!PyThreadState::Prepare()) return nullptr;
  T* map = MapOf(self);
  if (map == nullptr) return Support::NotInitialised();

  const char* datacards = nullptr;  // borrowed from the argument
  if (!Support::ParseBirthArguments(args, kwds, &datacards)) return nullptr;
  if (!Support::Guard(Support::Caller::kBirth,
                      [map, datacards] { map->birth(std::string(datacards)); })) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

template <class T>
PyObject* PyWrapMapBase<T>::death(PyObject* self, PyObject* /*args*/, PyObject* /*kwds*/) {
  if (!PyThreadState::Prepare()) return nullptr;
  T* map = MapOf(self);
  if (map == nullptr) return Support::NotInitialised();

  if (!Support::Guard(Support::Caller::kDeath, [map] { map->death(); })) return nullptr;
  Py_RETURN_NONE;
}

template <class T>
PyObject* PyWrapMapBase<T>::process(PyObject* self, PyObject* args, PyObject* kwds) {
  if (!PyThreadState::Prepare()) return nullptr;
  const T* map = MapOf(self);
  if (map == nullptr) return Support::NotInitialised();

  PyObject* data = nullptr;  // borrowed from the arguments
  if (!Support::ParseProcessArguments(args, kwds, &data)) return nullptr;
  PyObject* result = nullptr;  // a new reference, handed on as it is
  if (!Support::Guard(Support::Caller::kProcess,
                      [map, data, &result] { result = map->process_pyobj(data); })) {
    return nullptr;
  }
  return result;
}

}  // namespace ZANT

#endif
