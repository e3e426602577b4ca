#ifndef ZANT_PYEDGE_GLUE_PYERRORPENDING_HH
#define ZANT_PYEDGE_GLUE_PYERRORPENDING_HH

#include <Python.h>

namespace ZANT {

// Thrown where the interpreter's error indicator holds an error that must reach the
// Python caller as it is, not become an error entry: a KeyboardInterrupt from Ctrl-C, a
// SystemExit, a MemoryError. It carries nothing, the error stays with the interpreter.
// Every layer lets it pass, releasing what it holds, and the function that returns to
// Python returns null with the error still set. It is no std::exception, so that no
// handler that turns a std::exception into an error entry or a Python error of ours can
// take it for one.
class PyErrorPending {
 public:
  // Called where an interpreter call failed, before its error is replaced by ours:
  // throws where that error is not an Exception (only KeyboardInterrupt, SystemExit,
  // GeneratorExit and the like derive from BaseException alone) or is a MemoryError.
  // Running out of memory is no property of the data, so it is never entered on them.
  static void ThrowIfForTheCaller() {
    if (PyErr_Occurred() != nullptr && (!PyErr_ExceptionMatches(PyExc_Exception) ||
                                        PyErr_ExceptionMatches(PyExc_MemoryError))) {
      throw PyErrorPending();
    }
  }
};

}  // namespace ZANT

#endif
