// Template definitions of PyObjectWrapper; included by PyObjectWrapper.hh only.

#include <cstring>
#include <memory>

#include "TPyReturn.h"
#include "TPython.h"
#include "pyedge/converter/ConverterFactory.hh"
#include "core/services/Exception.hh"
#include "pyedge/glue/PyRef.hh"

namespace ZANT {

namespace pyobject_wrapper_detail {

// The module ROOT, imported on the first wrap of a record and kept for the life of the
// process; null for good if that import failed. An import that ran out of memory or was
// interrupted throws PyErrorPending and is tried again on the next call. Defined in
// PyObjectWrapper.cc.
PyObject* RootModule();

// Throws our error, in place of the interpreter's where one is set; PyErrorPending where
// that one is the caller's to see (PyErrorPending::ThrowIfForTheCaller).
[[noreturn]] void Throw(const std::string& message, const std::string& location);

// Converts the native copy held by `copy` (released whether or not the conversion
// succeeds) into a new T. The copy is private and goes right after, so the conversion may
// move from it.
template <class T, class X>
T* ConvertCopy(std::unique_ptr<X> copy) {
  return ConverterFactory().convert_moving<X, T>(copy.get());
}

}  // namespace pyobject_wrapper_detail

template <class T>
T* PyObjectWrapper::unwrap_pyobject(PyObject* py_cpp) {
  PyObject* py_dict = nullptr;
  std::string* json_string = nullptr;
  Json::Value* json_cpp = nullptr;
  Data* data = nullptr;
  JobHeaderData* job_header = nullptr;
  JobFooterData* job_footer = nullptr;
  RunHeaderData* run_header = nullptr;
  RunFooterData* run_footer = nullptr;
  ImageData* image = nullptr;
  lazy_unwrap(py_cpp, &py_dict, &json_string, &json_cpp, &data, &job_header, &job_footer,
              &run_header, &run_footer, &image);

  using pyobject_wrapper_detail::ConvertCopy;
  if (py_dict != nullptr) {
    const PyRef dict_copy = PyRef::steal(py_dict);
    return ConverterFactory().convert<PyObject, T>(dict_copy.get());
  }
  if (json_string != nullptr) return ConvertCopy<T>(std::unique_ptr<std::string>(json_string));
  if (json_cpp != nullptr) return ConvertCopy<T>(std::unique_ptr<Json::Value>(json_cpp));
  if (data != nullptr) return ConvertCopy<T>(std::unique_ptr<Data>(data));
  if (job_header != nullptr) return ConvertCopy<T>(std::unique_ptr<JobHeaderData>(job_header));
  if (job_footer != nullptr) return ConvertCopy<T>(std::unique_ptr<JobFooterData>(job_footer));
  if (run_header != nullptr) return ConvertCopy<T>(std::unique_ptr<RunHeaderData>(run_header));
  if (run_footer != nullptr) return ConvertCopy<T>(std::unique_ptr<RunFooterData>(run_footer));
  if (image != nullptr) return ConvertCopy<T>(std::unique_ptr<ImageData>(image));
  pyobject_wrapper_detail::Throw("Failed to do the lazy conversion",
                                 "PyObjectWrapper::unwrap_pyobject");
}

template <class T>
void PyObjectWrapper::unwrap_root_object_proxy(PyObject* py_cpp, T** out,
                                               std::string class_name) {
  // A proxy that holds no object is no match: there is nothing to copy.
  const T* held = borrow_root_object_proxy<T>(py_cpp, class_name);
  if (held != nullptr) *out = new T(*held);
}

template <class T>
const T* PyObjectWrapper::borrow_root_object_proxy(PyObject* py_cpp,
                                                   const std::string& class_name) {
  const char kLocation[] = "PyObjectWrapper::lazy_unwrap";
  const PyRef name = PyRef::steal(
      PyObject_CallMethod(py_cpp, const_cast<char*>("Class_Name"), nullptr));
  if (!name) pyobject_wrapper_detail::Throw("Class_Name method could not be called on ObjectProxy",
                                            kLocation);
  const char* text = nullptr;  // borrowed from `name`
  if (!PyArg_Parse(name.get(), const_cast<char*>("s"), &text)) {
    pyobject_wrapper_detail::Throw("Class_Name method did not return a string", kLocation);
  }
  if (class_name != text) return nullptr;

  void* address = nullptr;
  {
    // TPyReturn steals the new reference taken here and releases it when it goes, so the
    // proxy's count is as it was.
    Py_INCREF(py_cpp);
    const TPyReturn proxy(py_cpp);
    address = proxy;
  }
  return static_cast<const T*>(address);
}

template <class T>
PyObject* PyObjectWrapper::wrap_root_object_proxy(T* cpp_data, std::string class_name) {
  // The location is made only where it is needed: this runs once for every spill.
  const auto location = [&class_name] {
    return "PyObjectWrapper::wrap_root_object_proxy<" + class_name + ">";
  };
  if (cpp_data == nullptr) pyobject_wrapper_detail::Throw("Cpp data was NULL", location());
  if (pyobject_wrapper_detail::RootModule() == nullptr) {
    pyobject_wrapper_detail::Throw("Failed to import ROOT", location());
  }
  PyObject* proxy = TPython::ObjectProxy_FromVoidPtr(cpp_data, class_name.c_str(), true);
  if (proxy == nullptr) {
    pyobject_wrapper_detail::Throw("Could not convert " + class_name + " to PyRoot", location());
  }
  return proxy;
}

}  // namespace ZANT
