#ifndef ROOTBRIDGE_PYVERSIONCOMPAT_H
#define ROOTBRIDGE_PYVERSIONCOMPAT_H

// What differs between the Python 2.7 and the Python 3 C APIs for the bridge: text objects
// and the object-header setters. The bridge stands for an outside library, so it keeps
// its own rather than take the framework's.
#include <Python.h>

// Text objects: the native str of each version (bytes on 2.7, unicode on 3).
#if PY_MAJOR_VERSION >= 3
#define RootPyText_FromString PyUnicode_FromString
#define RootPyText_FromStringAndSize PyUnicode_FromStringAndSize
#define RootPyText_FromFormat PyUnicode_FromFormat
#else
#define RootPyText_FromString PyString_FromString
#define RootPyText_FromStringAndSize PyString_FromStringAndSize
#define RootPyText_FromFormat PyString_FromFormat
#endif

// The object-header setters of Python 3.9 and later; before, the fields were assignable.
#if PY_VERSION_HEX < 0x030900A4 && !defined(Py_SET_REFCNT)
#define Py_SET_REFCNT(object, count) (Py_REFCNT(object) = (count))
#define Py_SET_TYPE(object, type) (Py_TYPE(object) = (type))
#endif

#endif
