#ifndef ZANT_INTERFACES_FRAMEWORK_PYOBJECTFWD_HH
#define ZANT_INTERFACES_FRAMEWORK_PYOBJECTFWD_HH

// The name PyObject as Python.h declares it, for interfaces that pass Python objects by
// pointer and need nothing else of the interpreter's headers.
struct _object;
typedef _object PyObject;

#endif
