#include "pyedge/python/PyObjectWrapper.hh"

#include <cstring>
#include <utility>

#include "pyedge/glue/PyCompat.hh"
#include "pyedge/glue/PyErrorPending.hh"
#include "pyedge/glue/PyRef.hh"

namespace ZANT {

namespace pyobject_wrapper_detail {

namespace {

// The outcome of the import of ROOT, kept for the life of the process: the module (a
// reference never released), or the import's failure. Plain variables, read and written
// only under the interpreter's lock: the import runs Python code, during which another
// thread may take the lock and get here too, so no C++ guard (a function-local static)
// may be held around it.
PyObject* root_module = nullptr;
bool root_import_failed = false;

// Where the import failed because the dynamic loader could not map a library into the
// address space (its text for a failed mmap, which says no more), or could not allocate,
// that is running out of memory: the ImportError set becomes a MemoryError with its text.
void TakeLoaderFailureForMemory() {
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);  // new references, or null
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type), owned_value = PyRef::steal(value),
        owned_traceback = PyRef::steal(traceback);
  const PyRef text = PyRef::steal(PyObject_Str(owned_value.get()));
  const char* characters = text ? ZantPyText_AsUTF8(text.get()) : nullptr;
  if (characters == nullptr) return;  // the error of that attempt stands: a MemoryError
  if (std::strstr(characters, "failed to map segment from shared object") != nullptr ||
      std::strstr(characters, "cannot allocate memory") != nullptr) {
    PyErr_SetString(PyExc_MemoryError, characters);
    return;
  }
  PyErr_Restore(owned_type.release(), owned_value.release(), owned_traceback.release());
}

// Whether the error set is the import system's "no module ROOT": none was found, which is
// not a ROOT found that failed to import.
bool RootNotFound() {
#if PY_MAJOR_VERSION >= 3
  return PyErr_ExceptionMatches(PyExc_ModuleNotFoundError) != 0;
#else
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) return false;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);  // new references, or null
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef text = PyRef::steal(value != nullptr ? PyObject_Str(value) : nullptr);
  const char* characters = text ? ZantPyText_AsUTF8(text.get()) : nullptr;
  const bool not_found =
      characters != nullptr && std::strcmp(characters, "No module named ROOT") == 0;
  PyErr_Clear();  // where the text could not be made; the import's error stands
  PyErr_Restore(type, value, traceback);
  return not_found;
#endif
}

// The module ROOT (a new reference), or null with the import's error set. An installed ZANT
// keeps its stand-in ROOT inside the package, whose import puts it on the path where no
// other ROOT is importable: where no ROOT is found, the package is imported (a module used
// before it) and ROOT tried once more.
PyObject* ImportRoot() {
  PyObject* module = PyImport_ImportModule("ROOT");  // new reference
  if (module != nullptr || !RootNotFound()) return module;
  PyErr_Clear();
  PyObject* package = PyImport_ImportModule("ZANT");  // new reference
  if (package == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return nullptr;
    PyErr_Clear();  // no package either: the second try below reports ROOT's error
  }
  Py_XDECREF(package);
  return PyImport_ImportModule("ROOT");
}

}  // namespace

PyObject* RootModule() {
  if (root_module != nullptr || root_import_failed) return root_module;
  PyObject* module = ImportRoot();  // new reference
  if (module == nullptr) {
    // Out of memory, or interrupted: no outcome of the import, which the next call tries
    // again. Any other failure is kept for good, reported as our own error by the caller.
    TakeLoaderFailureForMemory();
    PyErrorPending::ThrowIfForTheCaller();
    PyErr_Clear();
    root_import_failed = true;
    return nullptr;
  }
  if (root_module == nullptr) {
    root_module = module;
  } else {
    Py_DECREF(module);  // a thread that imported meanwhile kept the same module first
  }
  return root_module;
}

void Throw(const std::string& message, const std::string& location) {
  // Where an interpreter call failed, our exception replaces its error, unless that error
  // is the caller's to see.
  PyErrorPending::ThrowIfForTheCaller();
  PyErr_Clear();
  throw Exceptions::Exception(Exceptions::kRecoverable, message, location);
}

}  // namespace pyobject_wrapper_detail

namespace {

const char kLocation[] = "PyObjectWrapper::lazy_unwrap";

// Tries one record class against a proxy; an error of the class-name query is no match.
template <class T>
bool TryRecordClass(PyObject* py_cpp, T** out, const char* class_name) {
  try {
    PyObjectWrapper::unwrap_root_object_proxy<T>(py_cpp, out, class_name);
  } catch (const Exceptions::Exception&) {
    return false;
  }
  return *out != nullptr;
}

}  // namespace

void PyObjectWrapper::lazy_unwrap(PyObject* py_cpp, PyObject** py_dict,
                                  std::string** json_string, Json::Value** json_cpp,
                                  Data** data, JobHeaderData** job_header,
                                  JobFooterData** job_footer, RunHeaderData** run_header,
                                  RunFooterData** run_footer, ImageData** image) {
  if (*py_dict != nullptr || *json_string != nullptr || *json_cpp != nullptr ||
      *data != nullptr || *job_header != nullptr || *job_footer != nullptr ||
      *run_header != nullptr || *run_footer != nullptr || *image != nullptr) {
    pyobject_wrapper_detail::Throw("return values not initialised to NULL", kLocation);
  }
  if (py_cpp == nullptr) pyobject_wrapper_detail::Throw("py_cpp was NULL", kLocation);

  if (TPython::ObjectProxy_Check(py_cpp)) {
    // Every proxy ends here: one that matches none of the classes yields no copy.
    TryRecordClass(py_cpp, data, "ZANT::Data") ||
        TryRecordClass(py_cpp, job_header, "ZANT::JobHeaderData") ||
        TryRecordClass(py_cpp, job_footer, "ZANT::JobFooterData") ||
        TryRecordClass(py_cpp, run_header, "ZANT::RunHeaderData") ||
        TryRecordClass(py_cpp, run_footer, "ZANT::RunFooterData") ||
        TryRecordClass(py_cpp, image, "ZANT::ImageData");
    return;
  }
  if (PyCapsule_IsValid(py_cpp, "JsonCpp")) {
    const Json::Value* document =
        static_cast<const Json::Value*>(PyCapsule_GetPointer(py_cpp, "JsonCpp"));
    if (document == nullptr) {
      pyobject_wrapper_detail::Throw("Could not parse JsonCpp capsule to Json::Value",
                                     kLocation);
    }
    *json_cpp = new Json::Value(*document);
    return;
  }
  std::string text;
  if (PyCompat::JsonText(py_cpp, &text)) {
    *json_string = new std::string(std::move(text));
    return;
  }
  if (PyDict_Check(py_cpp)) {
    *py_dict = PyCompat::CopyStoredItems(py_cpp);  // new reference, handed to the caller
    if (*py_dict == nullptr) {
      pyobject_wrapper_detail::Throw("Could not copy the dict", kLocation);
    }
    return;
  }
  pyobject_wrapper_detail::Throw("Could not parse PyObject as a valid data type", kLocation);
}

}  // namespace ZANT
