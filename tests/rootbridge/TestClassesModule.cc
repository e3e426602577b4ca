// _rootbridge_testclasses: a Python module for the tests of the module ROOT. Loading it
// registers test classes (import it before ROOT, which builds ROOT.ZANT from the registry
// at import); its functions look behind proxies through TPython and TPyReturn.
#include <Python.h>

#include <stdexcept>

#include "RootBridgeClassRegistry.h"
#include "TPyReturn.h"
#include "TPython.h"
#include "pyedge/glue/PyCompat.hh"

namespace {

// Counts its live instances, so that Python can see records made and deleted.
struct BridgeTestRecord {
  static long live;
  BridgeTestRecord() { ++live; }
  ~BridgeTestRecord() { --live; }
};
long BridgeTestRecord::live = 0;

struct BridgeTestThrowing {
  BridgeTestThrowing() { throw std::runtime_error("refusing to be made"); }
};

struct BridgeTestHidden {};

RootBridge::RegisterClass<BridgeTestRecord> register_record("ZANT::BridgeTestRecord");
RootBridge::RegisterClass<BridgeTestThrowing> register_throwing("ZANT::BridgeTestThrowing");
// Neither gets a maker in ROOT.ZANT: one is outside ZANT, the other nested in it.
RootBridge::RegisterClass<BridgeTestHidden> register_outside("BridgeTest::Hidden");
RootBridge::RegisterClass<BridgeTestHidden> register_nested("ZANT::Inner::Hidden");

PyObject* testclasses_live_records(PyObject* /*self*/, PyObject* /*unused*/) {
  return ZantPyInt_FromLong(BridgeTestRecord::live);
}

// address_of(object): the address behind a proxy as an int; 0 for anything else.
PyObject* testclasses_address_of(PyObject* /*self*/, PyObject* object) {
  Py_INCREF(object);  // object is borrowed; TPyReturn steals the reference taken here
  const TPyReturn held(object);
  return PyLong_FromVoidPtr(static_cast<void*>(held));
}

PyObject* testclasses_is_proxy(PyObject* /*self*/, PyObject* object) {
  return PyBool_FromLong(TPython::ObjectProxy_Check(object) ? 1 : 0);  // object borrowed
}

PyMethodDef testclasses_methods[] = {
    {"live_records", testclasses_live_records, METH_NOARGS,
     "Number of live ZANT::BridgeTestRecord objects."},
    {"address_of", testclasses_address_of, METH_O,
     "The address of the C++ object behind a proxy, 0 if none."},
    {"is_proxy", testclasses_is_proxy, METH_O, "TPython::ObjectProxy_Check of the object."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

ZANT_PYTHON_MODULE_INIT(_rootbridge_testclasses) {
  // Borrowed; the error is set on failure.
  ZANT::PyCompat::CreateModule("_rootbridge_testclasses", testclasses_methods,
                               "Test classes and probes for the module ROOT.");
}
