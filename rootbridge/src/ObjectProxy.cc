#include "ObjectProxy.h"

#include "PyVersionCompat.h"
#include "RootBridgeClassRegistry.h"

namespace RootBridge {

namespace {

// The layout of a proxy. One made from Python (ROOT.ObjectProxy() or a subclass) is
// zero-filled by tp_alloc: no object, no class, owning nothing.
struct ObjectProxyObject {
  PyObject_HEAD
  void* address;           // the C++ object, or null
  const ClassInfo* klass;  // its class (an entry of the registry), or null
  int owns;                // nonzero: `address` is deleted through klass->destroy on release
};

// Zero-filled until ObjectProxy::Type() completes and readies it.
PyTypeObject objectproxy_type;

ObjectProxyObject* objectproxy_cast(PyObject* self) {
  return reinterpret_cast<ObjectProxyObject*>(self);
}

void objectproxy_dealloc(PyObject* self) {
  ObjectProxyObject* proxy = objectproxy_cast(self);
  if (proxy->owns && proxy->address != nullptr) {
    void* address = proxy->address;
    proxy->address = nullptr;
    proxy->owns = 0;
    try {
      proxy->klass->destroy(address);
    } catch (...) {
      // Nothing may propagate into the interpreter from here, and dealloc cannot fail.
      PySys_WriteStderr("ROOT.ObjectProxy: deleting a %.200s object threw an exception\n",
                        proxy->klass->name.c_str());
    }
  }
  // The instance's own type frees it: a Python subclass may use another allocator (GC).
  Py_TYPE(self)->tp_free(self);
}

PyObject* objectproxy_repr(PyObject* self) {
  const ObjectProxyObject* proxy = objectproxy_cast(self);
  if (proxy->klass == nullptr) {
    return RootPyText_FromFormat("<%s object at %p holding no C++ object>",
                               Py_TYPE(self)->tp_name, static_cast<void*>(self));
  }
  if (proxy->address == nullptr) {
    // %p would print a null pointer as "0x(nil)".
    return RootPyText_FromFormat("<ROOT.%s object at 0x0>", proxy->klass->name.c_str());
  }
  return RootPyText_FromFormat("<ROOT.%s object at %p>", proxy->klass->name.c_str(),
                             proxy->address);
}

int objectproxy_init(PyObject* self, PyObject* args, PyObject* kwds) {
  // args and kwds are borrowed. A proxy made from Python stays empty, whatever it is given
  // by a subclass's __init__; it accepts no arguments itself.
  const Py_ssize_t given = PyTuple_GET_SIZE(args) + (kwds != nullptr ? PyDict_Size(kwds) : 0);
  if (given != 0) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)",
                 Py_TYPE(self)->tp_name, given);
    return -1;
  }
  return 0;
}

// Class_Name(): the registered name of the proxy's class. A proxy without a class (one
// made from Python) gives the empty string rather than an error, so that code comparing
// class names simply finds no match.
PyObject* objectproxy_class_name(PyObject* self, PyObject* /*unused*/) {
  const ClassInfo* klass = objectproxy_cast(self)->klass;
  if (klass == nullptr) {
    return RootPyText_FromString("");
  }
  return RootPyText_FromStringAndSize(klass->name.data(),
                                      static_cast<Py_ssize_t>(klass->name.size()));
}

PyMethodDef objectproxy_methods[] = {
    {"Class_Name", objectproxy_class_name, METH_NOARGS,
     "Class_Name() -> str\n\nThe C++ class name of the object, '' for a proxy without one."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

PyTypeObject* ObjectProxy::Type() {
  PyTypeObject* type = &objectproxy_type;
  if (type->tp_flags & Py_TPFLAGS_READY) {
    return type;
  }
  Py_SET_REFCNT(type, 1);  // static: never deallocated
  Py_SET_TYPE(type, &PyType_Type);
  type->tp_name = "ROOT.ObjectProxy";
  type->tp_basicsize = sizeof(ObjectProxyObject);
  type->tp_dealloc = objectproxy_dealloc;
  type->tp_repr = objectproxy_repr;
  type->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type->tp_doc =
      "Proxy of a C++ object of a registered class.\n\n"
      "Proxies are made by C++ code and by the class makers of the ROOT namespaces; one made\n"
      "from Python (directly or through a subclass) holds no object.";
  type->tp_methods = objectproxy_methods;
  type->tp_init = objectproxy_init;
  type->tp_new = PyType_GenericNew;
  if (PyType_Ready(type) < 0) {
    return nullptr;
  }
  return type;
}

PyObject* ObjectProxy::New(const ClassInfo* klass, void* address, bool owns) {
  PyTypeObject* type = Type();
  if (type == nullptr) {
    return nullptr;
  }
  if (owns && address != nullptr && klass->destroy == nullptr) {
    PyErr_Format(PyExc_TypeError,
                 "a proxy cannot own a %.200s object: the class has no registered deleter",
                 klass->name.c_str());
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);  // new reference, zero-filled
  if (self == nullptr) {
    return nullptr;
  }
  ObjectProxyObject* proxy = objectproxy_cast(self);
  proxy->address = address;
  proxy->klass = klass;
  proxy->owns = (owns && address != nullptr) ? 1 : 0;
  return self;
}

bool ObjectProxy::Check(PyObject* object) {
  // Before the type is ready no proxy can exist.
  return object != nullptr && (objectproxy_type.tp_flags & Py_TPFLAGS_READY) != 0 &&
         PyObject_TypeCheck(object, &objectproxy_type);
}

void* ObjectProxy::Address(PyObject* object) {
  return Check(object) ? objectproxy_cast(object)->address : nullptr;
}

}  // namespace RootBridge
