#ifndef ZANT_PYEDGE_FRAMEWORK_MAPBASE_HH
#define ZANT_PYEDGE_FRAMEWORK_MAPBASE_HH

#include <Python.h>

#include <exception>
#include <memory>
#include <string>

#include "core/services/ModuleBase.hh"
#include "interfaces/framework/IMap.hh"

namespace ZANT {

// The frame of every mapper: the native and Python entry points and the error path. A
// concrete mapper supplies _birth, _death and _process.
template <class T>
class MapBase : public virtual IMap<T>, public ModuleBase {
 public:
  explicit MapBase(const std::string& class_name) : ModuleBase(class_name) {}
  ~MapBase() override {}

  // Runs _process and nothing else, so its exceptions reach the caller unchanged.
  void process(T* data) const override;

  // Unwraps the input, runs _process, turns a failure of either into an error entry on
  // the data, and returns a proxy that owns the record. A Python error that must reach
  // the caller (PyErrorPending) leaves it, still set, and so does std::bad_alloc, from any
  // step (OutOfMemory): running out of memory is never entered on the data.
  PyObject* process_pyobj(PyObject* py_input) const override;

  // The mapper's algorithm: changes the record in place; may throw.
  virtual void _process(T* data) const = 0;

  // Enters the failure exc on the record: replaces *data with a record rebuilt from its
  // document with the error entered, falling back to an empty spill. Running out of
  // memory (OutOfMemory) leaves at once as std::bad_alloc, with the record deleted and
  // *data null, and nothing written.
  virtual void HandleException(T** data, std::exception* exc, std::string class_name) const;

 private:
  // Has HandleException replace *record; the record stays owned on every path.
  void EnterError(std::unique_ptr<T>* record, std::exception* exc) const;
};

}  // namespace ZANT

#include "pyedge/framework/MapBase-inl.hh"

#endif
