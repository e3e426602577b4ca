// main() for GoogleTest binaries that need the interpreter: Python is started once per
// binary, with the interpreter that the build found as its program name so that it finds
// its own standard library.
#include <Python.h>

#include <gtest/gtest.h>

#include "pyedge/glue/PyCompat.hh"

#ifndef ZANT_PYTHON_DIR
#error "ZANT_PYTHON_DIR must name the folder of the build's Python modules"
#endif
#ifndef ZANT_PYTHON_EXECUTABLE
#error "ZANT_PYTHON_EXECUTABLE must name the Python interpreter"
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No signal handlers: a test run is stopped as any program is.
  if (!ZANT::PyCompat::StartInterpreter(ZANT_PYTHON_EXECUTABLE)) return 1;
  // The build's modules (ROOT, _MapCppReconSetup, ZANT) import without PYTHONPATH too, so
  // a test binary can be run by hand.
  PyObject* path = PySys_GetObject(const_cast<char*>("path"));  // borrowed
  PyObject* modules_dir = ZantPyText_FromString(ZANT_PYTHON_DIR);
  if (path == nullptr || modules_dir == nullptr || PyList_Insert(path, 0, modules_dir) != 0) {
    PyErr_Print();
    return 1;
  }
  Py_DECREF(modules_dir);
  const int result = RUN_ALL_TESTS();
  // The interpreter is not finalised: records owned by proxies may still be alive, as in a
  // real process, and finalising 2.7 with extension modules loaded is not reliable.
  return result;
}
