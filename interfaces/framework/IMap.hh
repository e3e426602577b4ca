#ifndef ZANT_INTERFACES_FRAMEWORK_IMAP_HH
#define ZANT_INTERFACES_FRAMEWORK_IMAP_HH

#include "interfaces/framework/IModule.hh"
#include "interfaces/framework/PyObjectFwd.hh"

namespace ZANT {

// A module that is handed one record at a time to transform in place.
template <class T>
class IMap : public virtual IModule {
 public:
  ~IMap() override {}

  // Processes one record in place.
  virtual void process(T* data) const = 0;

  // Processes one record handed in from Python and returns a new reference to the result.
  virtual PyObject* process_pyobj(PyObject* py_input) const = 0;
};

}  // namespace ZANT

#endif
