#ifndef ZANT_PYEDGE_PYTHON_PYWRAPMAPSUPPORT_HH
#define ZANT_PYEDGE_PYTHON_PYWRAPMAPSUPPORT_HH

#include <Python.h>

#include <string>

namespace ZANT {

// What the Python type of every mapper does the same way whatever the mapper's class, for
// PyWrapMapBase<T>, which keeps what depends on T: its statics and the functions that the
// interpreter's tables point at. Never instantiated.
class PyWrapMapSupport {
 public:
  // The type's strings, which are PyWrapMapBase<T>'s statics.
  struct Texts {
    std::string* class_name;
    std::string* module_name;
    std::string* path_name;
    std::string* class_docstring;
    std::string* birth_docstring;
    std::string* death_docstring;
    std::string* process_docstring;
  };

  // The function of the type that reports an exception of the mapper; it decides the
  // Python error (Guard).
  enum class Caller { kInit, kBirth, kDeath, kProcess };

  // The default docstrings, which the statics start with.
  static std::string DefaultClassDocstring();
  static std::string DefaultBirthDocstring();
  static std::string DefaultDeathDocstring();
  static std::string DefaultProcessDocstring();

  // The doc of the member can_convert.
  static const char kCanConvertDoc[];
  // The doc of every mapper's module.
  static const char kModuleDoc[];

  // Fills the method table (birth, death, process, the end) and the type's fixed slots,
  // and points the texts at the strings.
  static void FillTables(PyMethodDef (&methods)[4], PyTypeObject* type,
                         Py_ssize_t instance_size, const Texts& texts, PyCFunction birth,
                         PyCFunction death, PyCFunction process, destructor dealloc,
                         initproc init, newfunc make, PyMemberDef* members);

  // Points the methods' docs and the type's doc and name at the strings; called after
  // every change of the strings.
  static void PointAtStrings(PyMethodDef (&methods)[4], PyTypeObject* type,
                             const Texts& texts);

  // Before the type is readied: sets the docstrings given (an empty one keeps the default)
  // and the names of the class `class_name`, and points the texts at them. False, with a
  // MemoryError set, where a copy failed.
  static bool SetTexts(PyMethodDef (&methods)[4], PyTypeObject* type, const Texts& texts,
                       const std::string& class_name, const std::string& class_docstring,
                       const std::string& birth_docstring, const std::string& death_docstring,
                       const std::string& process_docstring);

  // Publishes the ready type in its new module under the class name. A failure leaves the
  // Python error set.
  static void AddType(PyObject* module, const std::string& class_name, PyTypeObject* type);

  // Gives the instance's can_convert Python's True where it has none.
  static void GiveCanConvert(PyObject** can_convert);

  // Once the instance's mapper is gone: releases can_convert and frees the instance with
  // its own type's freeing slot (a Python subclass may use another allocator).
  static void FreeInstance(PyObject* self, PyObject** can_convert);

  // Sets the error of a method called on an instance without a mapper; returns null.
  static PyObject* NotInitialised();

  // The arguments of birth: the text `datacards`, borrowed from them. False where the
  // parser refused them, with its error set.
  static bool ParseBirthArguments(PyObject* args, PyObject* kwds, const char** datacards);

  // The arguments of process: the object `data`, borrowed from them. False where the
  // parser refused them, with its error set.
  static bool ParseProcessArguments(PyObject* args, PyObject* kwds, PyObject** data);

  // Runs `call`, the mapper's part of a slot or method of the type; an exception that it
  // throws becomes the Python error that the caller reports (SetError). False then.
  template <class Call>
  static bool Guard(Caller caller, Call&& call) {
    try {
      call();
      return true;
    } catch (...) {
      SetError(caller);
      return false;
    }
  }

  // A function of ours as the pointer type that the interpreter's tables declare. The
  // interpreter calls it as its flags or slot say (with keywords for METH_KEYWORDS, self
  // as the instance record for the slots), so the call matches the function's own type.
  // The detour through void (*)() marks the cast as deliberate.
  template <class Slot, class Function>
  static Slot SlotCast(Function function) {
    return reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(function));
  }

 private:
  PyWrapMapSupport() = delete;

  // Inside a handler only: sets the Python error for the exception being handled.
  // A std::exception becomes a ValueError with its text, except that a failed allocation
  // is a MemoryError for the initialiser and for process; an error pending in the
  // interpreter stands for process; anything else is a SystemError naming the caller.
  static void SetError(Caller caller);
};

}  // namespace ZANT

#endif
