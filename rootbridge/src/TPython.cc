/*
 * Lets C++ code test for proxies and make one from a raw address and a class name. The name is
 * looked up in the class registry, and the entry found is handed to ObjectProxy::New.
 */
#include "TPython.h"

#include <exception>
#include <new>

#include "ObjectProxy.h"
#include "RootBridgeClassRegistry.h"

bool TPython::ObjectProxy_Check(PyObject* pyobject) {
  return RootBridge::ObjectProxy::Check(pyobject);
}

PyObject* TPython::ObjectProxy_FromVoidPtr(void* addr, const char* classname,
                                           bool python_owns) {
  if (classname == nullptr) {
    PyErr_SetString(PyExc_TypeError, "ObjectProxy_FromVoidPtr: no class name given (null)");
    return nullptr;
  }
  const RootBridge::ClassInfo* klass = nullptr;
  // Reports like a C API function: nothing is thrown.
  try {
    klass = RootBridge::ClassRegistry::Instance().Find(classname);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& exc) {
    PyErr_Format(PyExc_RuntimeError, "ObjectProxy_FromVoidPtr: class lookup of %.200s: %.200s",
                 classname, exc.what());
    return nullptr;
  }
  if (klass == nullptr) {
    PyErr_Format(PyExc_TypeError, "ObjectProxy_FromVoidPtr: unknown class \"%.200s\"",
                 classname);
    return nullptr;
  }
  // When this gives null, as it does for python_owns with a class that has no deleter, the object
  // at addr stays the caller's.
  return RootBridge::ObjectProxy::New(klass, addr, python_owns);
}
