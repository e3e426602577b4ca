// The Python module ROOT: the proxy type ROOT.ObjectProxy, and the namespace ROOT.ZANT
// holding a maker for each registered class named "ZANT::<name>".
#include <Python.h>

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "ClassFactory.h"
#include "ObjectProxy.h"
#include "PyRef.h"
#include "RootBridgeClassRegistry.h"

namespace {

using RootBridge::PyRef;

const char kNamespaceName[] = "ZANT";
const char kNamespaceModule[] = "ROOT.ZANT";
const char kNamespacePrefix[] = "ZANT::";

// The attribute under which the registered class `class_name` appears in the namespace, or
// "" if it is not a direct member: "ZANT::Data" gives "Data"; "Other::Data", "ZANT::" and
// the nested "ZANT::Inner::Data" give "".
std::string root_member_name(const std::string& class_name) {
  const std::string prefix(kNamespacePrefix);
  if (class_name.compare(0, prefix.size(), prefix) != 0) {
    return std::string();
  }
  std::string member = class_name.substr(prefix.size());
  if (member.find(':') != std::string::npos) {
    return std::string();
  }
  return member;
}

// Adds `object` (null if making it failed, with the Python error set) to `module` as
// `name`. PyModule_AddObject steals the reference only when it succeeds; otherwise the
// holder releases it.
bool root_add_object(PyObject* module, const char* name, PyRef object) {
  if (!object) {
    return false;
  }
  if (PyModule_AddObject(module, name, object.get()) < 0) {
    return false;
  }
  object.release();  // stolen by PyModule_AddObject
  return true;
}

// A new module "ROOT.ZANT" with a maker for every registered "ZANT::<name>", taken from the
// registry as it is now; an empty holder with the Python error set on failure.
PyRef root_make_namespace() {
  PyRef space = PyRef::steal(PyModule_New(kNamespaceModule));
  if (!space) {
    return PyRef();
  }
  if (PyModule_AddStringConstant(space.get(), "__doc__",
                                 "Makers of the registered C++ classes of namespace ZANT.") < 0) {
    return PyRef();
  }
  const RootBridge::ClassRegistry& registry = RootBridge::ClassRegistry::Instance();
  for (const std::string& class_name : registry.Names()) {
    const std::string member = root_member_name(class_name);
    if (member.empty()) {
      continue;
    }
    // Never null: the name came from the registry, which removes nothing.
    const RootBridge::ClassInfo* klass = registry.Find(class_name);
    if (!root_add_object(space.get(), member.c_str(),
                         PyRef::steal(RootBridge::ClassFactory::New(klass)))) {
      return PyRef();
    }
  }
  return space;
}

const char kModuleDoc[] =
    "Proxies of C++ objects.\n\n"
    "ObjectProxy is the type of every proxy; ZANT.<name>() makes a new default object of\n"
    "the registered class ZANT::<name> and returns a proxy that owns it.";

// Fills the new module ROOT; a failure leaves the Python error set.
void root_init(PyObject* module) {
  PyTypeObject* proxy_type = RootBridge::ObjectProxy::Type();  // borrowed, static
  if (proxy_type == nullptr) {
    return;
  }
  if (!root_add_object(module, "ObjectProxy",
                       PyRef::borrow(reinterpret_cast<PyObject*>(proxy_type)))) {
    return;
  }
  PyRef space = root_make_namespace();
  if (!space) {
    return;
  }
  // Also in sys.modules, so that `import ROOT.ZANT` and `from ROOT.ZANT import Data` work.
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  if (PyDict_SetItemString(modules, kNamespaceModule, space.get()) < 0) {
    return;
  }
  root_add_object(module, kNamespaceName, std::move(space));
}

// Fills `module`: false, with the Python error set, where that failed.
bool root_init_module(PyObject* module) {
  try {
    root_init(module);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& exc) {
    PyErr_Format(PyExc_ImportError, "ROOT: %.500s", exc.what());
  }
  return PyErr_Occurred() == nullptr;
}

}  // namespace

// Makes the module ROOT on its import. A failure leaves the Python error set, which makes
// the import fail.
#if PY_MAJOR_VERSION >= 3
PyMODINIT_FUNC PyInit_ROOT(void) {
  static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "ROOT", kModuleDoc, -1, nullptr,
                                   nullptr, nullptr, nullptr, nullptr};
  PyObject* module = PyModule_Create(&definition);  // new reference
  if (module == nullptr) return nullptr;
  if (!root_init_module(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
#else
PyMODINIT_FUNC initROOT(void) {
  PyObject* module = Py_InitModule3("ROOT", nullptr, kModuleDoc);  // borrowed
  if (module != nullptr) root_init_module(module);
}
#endif
