// The Python type ROOT.ClassFactory: the callables of the ROOT namespaces (ROOT.ZANT.Data
// and so on), each making new default objects of one registered class.
#ifndef ROOTBRIDGE_CLASSFACTORY_H
#define ROOTBRIDGE_CLASSFACTORY_H

#include <Python.h>

namespace RootBridge {

struct ClassInfo;

// Static operations only. The caller holds the interpreter's lock.
class ClassFactory {
 public:
  ClassFactory() = delete;

  // The type, readied on first use (borrowed reference, never released); null with a
  // Python error set if it cannot be readied.
  static PyTypeObject* Type();

  // A new reference to a maker of `klass` (not null), whose call returns a new proxy that
  // owns a new default object.
  static PyObject* New(const ClassInfo* klass);
};

}  // namespace RootBridge

#endif  // ROOTBRIDGE_CLASSFACTORY_H
