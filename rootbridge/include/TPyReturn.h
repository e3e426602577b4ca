// Holder of one Python object on its way to C++, for reaching the object behind a proxy:
//   void* address = TPyReturn(new_reference_to_proxy);
#ifndef ROOTBRIDGE_TPYRETURN_H
#define ROOTBRIDGE_TPYRETURN_H

#include <Python.h>

// The caller holds the interpreter's lock for the holder's whole life.
class TPyReturn {
 public:
  // Takes over (steals) the reference `pyobject`, which may be null. Not explicit, so that
  // `TPyReturn result = reference;` also works.
  TPyReturn(PyObject* pyobject);

  // Releases the reference taken over by the constructor.
  ~TPyReturn();

  // Not copyable: the holder owns exactly one reference.
  TPyReturn(const TPyReturn&) = delete;
  TPyReturn& operator=(const TPyReturn&) = delete;

  // The address of the C++ object behind the proxy held; null if the proxy holds no object
  // or if what is held is not a proxy.
  operator void*() const;

 private:
  PyObject* _pyobject;  // owned reference, or null
};

#endif  // ROOTBRIDGE_TPYRETURN_H
