/*
 * Sets up the static Python type shared in shape by all mappers and carries out the parts of its
 * slots and methods that don't depend on the mapper's class. FillTables comes first, then SetTexts
 * while the type is not yet ready, and AddType once it is. The tables hold bare char pointers into
 * strings that the caller owns, so those strings must outlive the type and PointAtStrings must
 * follow each change. At run time, arguments are parsed here, and a C++ exception ends in
 * SetError, which turns it into a Python error.
 */
#include "pyedge/python/PyWrapMapSupport.hh"

#include <exception>
#include <new>

#include "pyedge/glue/PyCompat.hh"
#include "pyedge/glue/PyErrorPending.hh"

namespace ZANT {

const char PyWrapMapSupport::kCanConvertDoc[] =
    "Returns true if the module can do conversions, else false (or non-existent)";

const char PyWrapMapSupport::kModuleDoc[] =
    "Please import the class directly from the ZANT module.";

std::string PyWrapMapSupport::DefaultClassDocstring() {
  // The std::string around the first literal is needed: + cannot join two plain literals.
  return std::string("Class for processing the ZANT data.\n\n") + "  def __init__(self)\n" +
         "    Initialise the class\n";
}

std::string PyWrapMapSupport::DefaultBirthDocstring() {
  return std::string("Initialise the mapper based on datacards\n\n") +
         " - datacards: string representation of the control variables\n";
}

std::string PyWrapMapSupport::DefaultDeathDocstring() {
  return "Deinitialise the mapper ready for the next run\n";
}

std::string PyWrapMapSupport::DefaultProcessDocstring() {
  return std::string("Process the data\n\n") +
         " - data: a ZANT::Data event, either in json, string or ZANT\n" +
         " native representation.\n";
}

void PyWrapMapSupport::FillTables(PyMethodDef (&methods)[4], PyTypeObject* type,
                                  Py_ssize_t instance_size, const Texts& texts,
                                  PyCFunction birth, PyCFunction death, PyCFunction process,
                                  destructor dealloc, initproc init, newfunc make,
                                  PyMemberDef* members) {
  // With both flags the interpreter passes self, args and a keyword dictionary, which is null when
  // the call has no keywords.
  const int flags = METH_VARARGS | METH_KEYWORDS;
  methods[0] = {"birth", birth, flags, nullptr};
  methods[1] = {"death", death, flags, nullptr};
  methods[2] = {"process", process, flags, nullptr};
  // The null name ends the table; without it the interpreter would read past the array.
  methods[3] = {nullptr, nullptr, 0, nullptr};

  // A static type is never deallocated: it starts with the one reference it holds on
  // itself. Its metatype is left to PyType_Ready.
  Py_SET_REFCNT(type, 1);
  // Instances are allocated with this many bytes, so it has to cover the whole instance record,
  // not just the Python object header.
  type->tp_basicsize = instance_size;
  type->tp_itemsize = 0;
  type->tp_dealloc = dealloc;
  type->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type->tp_methods = methods;
  type->tp_members = members;
  type->tp_init = init;
  type->tp_new = make;

  PointAtStrings(methods, type, texts);
}

void PyWrapMapSupport::PointAtStrings(PyMethodDef (&methods)[4], PyTypeObject* type,
                                      const Texts& texts) {
  // The indexes follow the order set in FillTables; reordering the table there means reordering
  // these lines too.
  methods[0].ml_doc = texts.birth_docstring->c_str();
  methods[1].ml_doc = texts.death_docstring->c_str();
  methods[2].ml_doc = texts.process_docstring->c_str();
  type->tp_doc = texts.class_docstring->c_str();
  type->tp_name = texts.path_name->c_str();
}

bool PyWrapMapSupport::SetTexts(PyMethodDef (&methods)[4], PyTypeObject* type,
                                const Texts& texts, const std::string& class_name,
                                const std::string& class_docstring,
                                const std::string& birth_docstring,
                                const std::string& death_docstring,
                                const std::string& process_docstring) {
  // For class_name "Mapper", module_name becomes "_Mapper" and path_name "_Mapper.Mapper". Python
  // splits the type's name at the last dot, which gives __module__ "_Mapper" and __name__
  // "Mapper".
  try {
    if (!class_docstring.empty()) *texts.class_docstring = class_docstring;
    if (!birth_docstring.empty()) *texts.birth_docstring = birth_docstring;
    if (!death_docstring.empty()) *texts.death_docstring = death_docstring;
    if (!process_docstring.empty()) *texts.process_docstring = process_docstring;
    *texts.class_name = class_name;
    *texts.module_name = "_" + *texts.class_name;
    *texts.path_name = "_" + *texts.class_name + "." + *texts.class_name;
  } catch (const std::bad_alloc&) {
    // A string that did change has new storage: point the texts at what is there now.
    PointAtStrings(methods, type, texts);
    // Nothing is rolled back: strings assigned before the failure keep their new values and the
    // rest their old ones.
    PyErr_NoMemory();
    return false;
  }
  PointAtStrings(methods, type, texts);
  return true;
}

void PyWrapMapSupport::AddType(PyObject* module, const std::string& class_name,
                               PyTypeObject* type) {
  PyObject* type_object = reinterpret_cast<PyObject*>(type);
  Py_INCREF(type_object);  // the module's reference, stolen by PyModule_AddObject on success
  if (PyModule_AddObject(module, class_name.c_str(), type_object) < 0) {
    // Not stolen on failure; the error set makes the import fail.
    Py_DECREF(type_object);
  }
}

void PyWrapMapSupport::GiveCanConvert(PyObject** can_convert) {
  // A repeated call keeps the value already there and takes no second reference to True.
  if (*can_convert == nullptr) {
    Py_INCREF(Py_True);
    *can_convert = Py_True;  // the instance's own reference
  }
}

void PyWrapMapSupport::FreeInstance(PyObject* self, PyObject** can_convert) {
  // Must precede tp_free, after which the instance's memory is gone. Py_CLEAR accepts null and
  // empties the field before dropping the reference, so code run by that release cannot reach a
  // stale pointer.
  Py_CLEAR(*can_convert);
  Py_TYPE(self)->tp_free(self);
}

PyObject* PyWrapMapSupport::NotInitialised() {
  PyErr_SetString(PyExc_ValueError, "self was not initialised properly");
  return nullptr;
}

bool PyWrapMapSupport::ParseBirthArguments(PyObject* args, PyObject* kwds,
                                           const char** datacards) {
  static char* kwlist[] = {const_cast<char*>("datacards"), nullptr};
  // Only arguments after the bar are optional, and none follow it, so birth() without datacards
  // fails with a TypeError.
  return PyArg_ParseTupleAndKeywords(args, kwds, ZANT_PYTHON_TEXT_FORMAT "|", kwlist,
                                     ZANT_PYTHON_TEXT_ARG(datacards)) != 0;
}

bool PyWrapMapSupport::ParseProcessArguments(PyObject* args, PyObject* kwds,
                                             PyObject** data) {
  static char* kwlist[] = {const_cast<char*>("data"), nullptr};
  return PyArg_ParseTupleAndKeywords(args, kwds, "O|", kwlist, data) != 0;
}

void PyWrapMapSupport::SetError(Caller caller) {
  const char* unknown = nullptr;
  switch (caller) {
    case Caller::kInit: unknown = "Caught an unknown error while creating the mapper"; break;
    case Caller::kBirth: unknown = "Caught an unknown error during birth"; break;
    case Caller::kDeath: unknown = "Caught an unknown error during death"; break;
    case Caller::kProcess: unknown = "Caught an unknown error during process"; break;
  }
  // Rethrowing recovers the exception's type, so one function can serve each caller's catch-all.
  // With no exception being handled, the bare throw would end the process. The bad_alloc handler
  // has to stand before the std::exception one, its base class, or it would never be reached.
  try {
    throw;
  } catch (const PyErrorPending&) {
    // The interpreter's error, set where it arose, stands where process meets it; the
    // others take it for an unknown error.
    if (caller != Caller::kProcess) PyErr_SetString(PyExc_SystemError, unknown);
  } catch (const std::bad_alloc& exc) {
    // A bad_alloc during birth or death thus gives a ValueError carrying what(), while the same
    // exception in process gives a MemoryError.
    if (caller == Caller::kInit || caller == Caller::kProcess) {
      PyErr_NoMemory();
    } else {
      PyErr_SetString(PyExc_ValueError, exc.what());
    }
  } catch (const std::exception& exc) {
    // Replaces any error that the mapper left set.
    PyErr_SetString(PyExc_ValueError, exc.what());
  } catch (...) {
    // Reached by types outside std::exception: an int thrown during death gives a SystemError
    // reading "Caught an unknown error during death".
    PyErr_SetString(PyExc_SystemError, unknown);
  }
}

}  // namespace ZANT
