// An owned reference to a Python object, released when the holder goes.
#ifndef ROOTBRIDGE_PYREF_H
#define ROOTBRIDGE_PYREF_H

#include <Python.h>

namespace RootBridge {

// Made explicitly by stealing a new reference or by borrowing (which takes one); the
// caller holds the interpreter's lock whenever a PyRef holding an object is made or goes.
class PyRef {
 public:
  PyRef() = default;

  // Takes over a new reference (which may be null, as a failed C API call returns).
  static PyRef steal(PyObject* object) { return PyRef(object); }

  // Takes a reference of its own to a borrowed object (which may be null).
  static PyRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyRef(PyRef&& other) noexcept : _object(other._object) { other._object = nullptr; }
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(_object);
      _object = other._object;
      other._object = nullptr;
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;

  ~PyRef() { Py_XDECREF(_object); }

  // The object, still owned by this holder.
  PyObject* get() const { return _object; }

  // Hands the reference on to the caller (for an API that steals it); the holder is empty.
  PyObject* release() {
    PyObject* object = _object;
    _object = nullptr;
    return object;
  }

  explicit operator bool() const { return _object != nullptr; }

 private:
  explicit PyRef(PyObject* object) : _object(object) {}

  PyObject* _object = nullptr;
};

}  // namespace RootBridge

#endif  // ROOTBRIDGE_PYREF_H
