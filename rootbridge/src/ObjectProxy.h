// The Python type ROOT.ObjectProxy: a Python object standing for a C++ object of a class in
// the class registry, which it may own.
#ifndef ROOTBRIDGE_OBJECTPROXY_H
#define ROOTBRIDGE_OBJECTPROXY_H

#include <Python.h>

namespace RootBridge {

struct ClassInfo;

// Static operations only; the type object itself lives in libRootBridge, once per process.
// The caller holds the interpreter's lock.
class ObjectProxy {
 public:
  ObjectProxy() = delete;

  // The type, readied on first use (borrowed reference, never released); null with a
  // Python error set if it cannot be readied.
  static PyTypeObject* Type();

  // A new reference to a proxy of `address` (which may be null) as an object of `klass`
  // (not null). With `owns` the proxy takes the object over and deletes it through
  // klass->destroy when released; on failure (null with a Python error set) the object
  // stays the caller's.
  static PyObject* New(const ClassInfo* klass, void* address, bool owns);

  // True if `object` is a proxy or an instance of a subclass; false for null.
  static bool Check(PyObject* object);

  // The address of the C++ object behind `object`; null if it holds none or is not a proxy.
  static void* Address(PyObject* object);
};

}  // namespace RootBridge

#endif  // ROOTBRIDGE_OBJECTPROXY_H
