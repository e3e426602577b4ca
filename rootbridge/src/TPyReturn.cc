/*
 * Owns one Python reference, dropped on destruction, and yields the C++ address behind it.
 */
#include "TPyReturn.h"

#include "ObjectProxy.h"

TPyReturn::TPyReturn(PyObject* pyobject) : _pyobject(pyobject) {}  // reference stolen

TPyReturn::~TPyReturn() { Py_XDECREF(_pyobject); }

TPyReturn::operator void*() const { return RootBridge::ObjectProxy::Address(_pyobject); }
