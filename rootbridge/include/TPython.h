// C++ access to the bridge's Python object proxies.
#ifndef ROOTBRIDGE_TPYTHON_H
#define ROOTBRIDGE_TPYTHON_H

#include <Python.h>

// Static operations only. The caller holds the interpreter's lock.
class TPython {
 public:
  TPython() = delete;

  // True if `pyobject` is an object proxy (an instance of ROOT.ObjectProxy or of a Python
  // subclass of it); false for anything else, null included. Never sets a Python error.
  static bool ObjectProxy_Check(PyObject* pyobject);

  // A new reference to a proxy of the object at `addr` as an object of the registered class
  // `classname`. With `python_owns` the proxy owns the object and deletes it through the
  // class registry when Python releases the proxy; otherwise the object stays the caller's.
  // An unknown or null class name gives null with a TypeError set, and the object stays the
  // caller's.
  static PyObject* ObjectProxy_FromVoidPtr(void* addr, const char* classname,
                                           bool python_owns = false);
};

#endif  // ROOTBRIDGE_TPYTHON_H
