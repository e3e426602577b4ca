#ifndef ZANT_PYEDGE_PYTHON_PYMAPPERMODULE_HH
#define ZANT_PYEDGE_PYTHON_PYMAPPERMODULE_HH

// The entry point of a mapper's extension module, in one line of the mapper's source file:
//
//   ZANT_MAPPER_MODULE(MapCppReconSetup, ZANT::MapCppReconSetup)
//
// makes the module _MapCppReconSetup that holds the Python type MapCppReconSetup of the
// C++ mapper class ZANT::MapCppReconSetup, on Python 2.7 and 3. Build the module with
// zant_add_mapper (cmake/ZantMapper.cmake), which exports this entry point.
#include <Python.h>

#include <new>

#include "TVersionCheck.h"
#include "pyedge/glue/PyCompat.hh"
#include "pyedge/python/PyThreadState.hh"
#include "pyedge/python/PyWrapMapBase.hh"

namespace ZANT {

// Once per import: publishes the type `name` of mapper T, with the default docstrings, in
// the new module. A failure leaves the Python error set, which makes the import fail.
// First prepares the importing thread's state, so that a mapper that runs out of memory
// later raises MemoryError (each method prepares the thread it is called on).
template <class T>
void InitMapperModule(const char* name) {
  if (!PyThreadState::Prepare()) return;
  try {
    PyWrapMapBase<T>::PyWrapMapBaseModInit(name, "", "", "", "");
  } catch (const std::bad_alloc&) {
    // Making the arguments failed; nothing was changed.
    PyErr_NoMemory();
  }
}

}  // namespace ZANT

// NAME: the mapper's Python name (the module is _NAME); CLASS: its C++ class. The version
// check runs when the module's file is loaded, against the bridge's version that the
// module was compiled with.
#define ZANT_MAPPER_MODULE(NAME, CLASS)                                  \
  namespace {                                                            \
  const TVersionCheck zant_version_check_##NAME(ROOT_VERSION_CODE);      \
  }                                                                      \
  ZANT_PYTHON_MODULE_INIT(_##NAME) { ::ZANT::InitMapperModule<CLASS>(#NAME); }

#endif
