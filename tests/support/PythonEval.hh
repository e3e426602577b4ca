#ifndef ZANT_TESTS_SUPPORT_PYTHONEVAL_HH
#define ZANT_TESTS_SUPPORT_PYTHONEVAL_HH

#include <Python.h>

#include <string>

#include <gtest/gtest.h>

#include "pyedge/glue/PyRef.hh"

namespace ZANT {
namespace testing_support {

// Evaluates a Python expression in a namespace shared by the binary's tests; statements
// can be run first with Exec. A failure prints the Python error and fails the test.
inline PyObject* Namespace() {
  static PyObject* globals = [] {
    PyObject* dict = PyDict_New();
    PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
    return dict;
  }();
  return globals;
}

inline PyRef Eval(const std::string& expression) {
  PyRef result = PyRef::steal(
      PyRun_String(expression.c_str(), Py_eval_input, Namespace(), Namespace()));
  if (!result) {
    PyErr_Print();
    ADD_FAILURE() << "Python expression failed: " << expression;
  }
  return result;
}

inline void Exec(const std::string& statements) {
  PyRef result = PyRef::steal(
      PyRun_String(statements.c_str(), Py_file_input, Namespace(), Namespace()));
  if (!result) {
    PyErr_Print();
    ADD_FAILURE() << "Python statements failed: " << statements;
  }
}

inline Py_ssize_t RefCount(PyObject* object) { return Py_REFCNT(object); }

}  // namespace testing_support
}  // namespace ZANT

#endif
