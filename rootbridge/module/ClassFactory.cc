#include "ClassFactory.h"

#include <exception>
#include <new>

#include "ObjectProxy.h"
#include "PyVersionCompat.h"
#include "RootBridgeClassRegistry.h"

namespace RootBridge {

namespace {

struct ClassFactoryObject {
  PyObject_HEAD
  const ClassInfo* klass;  // an entry of the registry, valid for the life of the process
};

// Zero-filled until ClassFactory::Type() completes and readies it.
PyTypeObject classfactory_type;

const ClassInfo* classfactory_class(PyObject* self) {
  return reinterpret_cast<ClassFactoryObject*>(self)->klass;
}

void classfactory_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyObject* classfactory_repr(PyObject* self) {
  return RootPyText_FromFormat("<ROOT maker of %s objects>",
                               classfactory_class(self)->name.c_str());
}

// Makes a new default object; null with a Python error set if the class cannot make one.
// Nothing thrown by the class's constructor goes past this point.
void* classfactory_make(const ClassInfo* klass) {
  if (klass->make_default == nullptr) {
    PyErr_Format(PyExc_TypeError, "%.200s has no registered default constructor",
                 klass->name.c_str());
    return nullptr;
  }
  void* object = nullptr;
  try {
    object = klass->make_default();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& exc) {
    PyErr_Format(PyExc_RuntimeError, "%.200s(): %.500s", klass->name.c_str(), exc.what());
    return nullptr;
  } catch (...) {
    PyErr_Format(PyExc_RuntimeError, "%.200s(): unknown C++ exception", klass->name.c_str());
    return nullptr;
  }
  if (object == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "%.200s(): no object was made", klass->name.c_str());
  }
  return object;
}

PyObject* classfactory_call(PyObject* self, PyObject* args, PyObject* kwds) {
  // args and kwds are borrowed.
  const ClassInfo* klass = classfactory_class(self);
  const Py_ssize_t given = PyTuple_GET_SIZE(args) + (kwds != nullptr ? PyDict_Size(kwds) : 0);
  if (given != 0) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)",
                 klass->name.c_str(), given);
    return nullptr;
  }
  void* object = classfactory_make(klass);
  if (object == nullptr) {
    return nullptr;
  }
  PyObject* proxy = ObjectProxy::New(klass, object, true);  // new reference; owns `object`
  if (proxy == nullptr) {
    // The object is still ours. Its deleter cannot be missing here: New checked it.
    try {
      klass->destroy(object);
    } catch (...) {
      // The Python error of New is the one reported.
    }
  }
  return proxy;
}

}  // namespace

PyTypeObject* ClassFactory::Type() {
  PyTypeObject* type = &classfactory_type;
  if (type->tp_flags & Py_TPFLAGS_READY) {
    return type;
  }
  Py_SET_REFCNT(type, 1);  // static: never deallocated
  Py_SET_TYPE(type, &PyType_Type);
  type->tp_name = "ROOT.ClassFactory";
  type->tp_basicsize = sizeof(ClassFactoryObject);
  type->tp_dealloc = classfactory_dealloc;
  type->tp_repr = classfactory_repr;
  type->tp_call = classfactory_call;
  type->tp_flags = Py_TPFLAGS_DEFAULT;
  type->tp_doc =
      "Maker of objects of one C++ class: calling it with no arguments returns a proxy\n"
      "that owns a new default-constructed object.";
  // No tp_new: makers come from the namespaces only.
  if (PyType_Ready(type) < 0) {
    return nullptr;
  }
  return type;
}

PyObject* ClassFactory::New(const ClassInfo* klass) {
  PyTypeObject* type = Type();
  if (type == nullptr) {
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);  // new reference
  if (self == nullptr) {
    return nullptr;
  }
  reinterpret_cast<ClassFactoryObject*>(self)->klass = klass;
  return self;
}

}  // namespace RootBridge
