#ifndef ZANT_PYEDGE_PYTHON_PYOBJECTWRAPPER_HH
#define ZANT_PYEDGE_PYTHON_PYOBJECTWRAPPER_HH

#include <Python.h>

#include <string>

#include <json/value.h>

#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"

namespace ZANT {

// Moves event data across the boundary with Python: recognises the form of a Python
// object and makes a native record of it, and hands a record back to Python as a ROOT
// object proxy that owns it. Every operation needs the interpreter's lock.
class PyObjectWrapper {
 public:
  // The input as a new T owned by the caller.
  template <class T>
  static T* unwrap_pyobject(PyObject* py_cpp);

  // Sets at most one output to a private native copy of the input's content. Every output
  // must point to a null pointer variable.
  static void lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** json_string,
                          Json::Value** json_cpp, Data** data, JobHeaderData** job_header,
                          JobFooterData** job_footer, RunHeaderData** run_header,
                          RunFooterData** run_footer, ImageData** image);

  // A copy of the proxy's object into *out when the proxy holds an object of the class
  // named; *out is left alone otherwise.
  template <class T>
  static void unwrap_root_object_proxy(PyObject* py_cpp, T** out, std::string class_name);

  // The object of the proxy, read in place (the proxy owns it), when the proxy holds an
  // object of the class named; null otherwise. Throws if the class cannot be asked.
  template <class T>
  static const T* borrow_root_object_proxy(PyObject* py_cpp, const std::string& class_name);

  // A new proxy that owns cpp_data.
  template <class T>
  static PyObject* wrap_root_object_proxy(T* cpp_data, std::string class_name);

 private:
  PyObjectWrapper() = delete;
};

}  // namespace ZANT

#include "pyedge/python/PyObjectWrapper-inl.hh"

#endif
