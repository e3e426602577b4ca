#ifndef ZANT_PYEDGE_PYTHON_PYTHREADSTATE_HH
#define ZANT_PYEDGE_PYTHON_PYTHREADSTATE_HH

#include <Python.h>

#include <new>

#include "core/services/ThreadState.hh"

namespace ZANT {

// The first step of every entry from Python into a module of ours (a mapper's methods and
// slots, the converter helpers): the calling thread's state (ThreadState), made on the
// thread's first call, before the call allocates anything large. Python may call on any
// thread, and a thread that first needs its state once memory has run out is killed by the
// C library instead of getting a MemoryError. Never instantiated.
class PyThreadState {
 public:
  // True where the state is there; false, with a MemoryError set, where memory for it
  // was missing.
  static bool Prepare() {
    try {
      ThreadState::PrepareThisThread();
      return true;
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
  }

  // For a slot that cannot fail (a deallocator, which frees records): the state where
  // memory for it is there; without it the slot goes on as it would have.
  static void PrepareQuietly() noexcept {
    try {
      ThreadState::PrepareThisThread();
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  PyThreadState() = delete;
};

}  // namespace ZANT

#endif
