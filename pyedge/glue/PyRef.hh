#ifndef ZANT_PYEDGE_GLUE_PYREF_HH
#define ZANT_PYEDGE_GLUE_PYREF_HH

#include <Python.h>

#include <utility>

namespace ZANT {

// Owns one reference to a Python object and releases it when it goes. Made explicitly
// by stealing a new reference or by borrowing (taking a reference of its own to) one;
// release() hands the reference on. Use only while holding the interpreter's lock.
class PyRef {
 public:
  PyRef() : _object(nullptr) {}
  PyRef(PyRef&& other) noexcept : _object(other.release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(_object); }

  // Takes over a new reference (null allowed, as C API calls return on failure).
  static PyRef steal(PyObject* object) { return PyRef(object); }

  // Takes a reference of its own to a borrowed object.
  static PyRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyObject* get() const { return _object; }
  explicit operator bool() const { return _object != nullptr; }

  // Gives up the reference without releasing it.
  PyObject* release() { return std::exchange(_object, nullptr); }

  // Releases the reference held and steals the one given.
  void reset(PyObject* object = nullptr) {
    PyObject* old = std::exchange(_object, object);
    Py_XDECREF(old);
  }

 private:
  explicit PyRef(PyObject* object) : _object(object) {}

  PyObject* _object;
};

}  // namespace ZANT

#endif
