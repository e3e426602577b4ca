// Template definitions of MapBase; included by MapBase.hh only.

#include <iostream>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include <json/value.h>

#include "pyedge/converter/ConverterFactory.hh"
#include "core/records/Spill.hh"
#include "core/services/CppErrorHandler.hh"
#include "core/services/Exception.hh"
#include "core/services/Squeak.hh"
#include "core/services/OutOfMemory.hh"
#include "pyedge/glue/PyErrorPending.hh"
#include "pyedge/python/PyObjectWrapper.hh"

namespace ZANT {

namespace map_base_detail {
// Writes the stack trace of a refused input, headed by the error as its entry gives it and
// by the input at hand, where the caller said which; in one piece, so that processes that
// share standard error (a run's workers) keep each trace under its heading.
inline void LogRefusal(std::ostream& log, const std::string& class_name,
                       const Exceptions::Exception& exc) {
  std::string record = Squeak::inputContext();
  if (!record.empty()) record += ": ";
  record += class_name + " refused its input: " + exc.what() +
            "\nStack trace:" + exc.GetStackTrace() + "\n";
  log << record << std::flush;
}
}  // namespace map_base_detail

template <class T>
void MapBase<T>::process(T* data) const {
  _process(data);
}

template <class T>
PyObject* MapBase<T>::process_pyobj(PyObject* py_input) const {
  std::unique_ptr<T> record;  // null until the unwrapping returns
  try {
    record.reset(PyObjectWrapper::unwrap_pyobject<T>(py_input));
    _process(record.get());
  } catch (const PyErrorPending&) {
    throw;  // the Python error set is the caller's to see, with no entry
  } catch (const std::bad_alloc&) {
    throw;  // running out of memory is no property of the data: no entry either
  } catch (Exceptions::Exception& exc) {
    // A dropped level's stream is bad: then the trace is not even symbolised.
    std::ostream& log = Squeak::mout(Squeak::debug);
    if (log) map_base_detail::LogRefusal(log, _classname, exc);
    EnterError(&record, &exc);
  } catch (std::exception& exc) {
    OutOfMemory::RethrowIfOne();
    EnterError(&record, &exc);
  } catch (...) {
    record.reset();
    throw Exceptions::Exception(Exceptions::kRecoverable,
                                _classname + " threw an unhandled exception",
                                "MapBase::process_pyobj");
  }
  PyObject* proxy = PyObjectWrapper::wrap_root_object_proxy<T>(record.get(), "ZANT::Data");
  record.release();  // owned by the proxy now
  return proxy;
}

template <class T>
void MapBase<T>::EnterError(std::unique_ptr<T>* record, std::exception* exc) const {
  T* data = record->release();
  try {
    HandleException(&data, exc, _classname);
  } catch (...) {
    delete data;  // null, unless the call failed before HandleException took the record
    throw;
  }
  record->reset(data);
}

namespace map_base_detail {

// The document of a record holding nothing but an empty spill.
template <class T>
std::unique_ptr<Json::Value> EmptySpillDocument(const ConverterFactory& factory) {
  T empty;
  empty.SetSpill(new Spill());
  return std::unique_ptr<Json::Value>(factory.convert<T, Json::Value>(&empty));
}

// Has the error handler enter the error in *document and rebuilds *data from the result.
template <class T>
void RecordError(const ConverterFactory& factory, Json::Value* document, T** data,
                 std::exception* exc, const std::string& class_name) {
  *document = CppErrorHandler::getInstance()->HandleStdExc(*document, *exc, class_name);
  *data = factory.convert<Json::Value, T>(document);
}

}  // namespace map_base_detail

template <class T>
void MapBase<T>::HandleException(T** data, std::exception* exc, std::string class_name) const {
  if (data == nullptr) throw std::exception();
  const ConverterFactory factory;

  // The record's own document; a record that cannot be written has none, and so has a
  // missing one (which the converter would refuse, throwing only to be ignored). Out of
  // memory is no failure to write the record: it leaves, and so on every later step.
  std::unique_ptr<Json::Value> document;
  {
    const std::unique_ptr<T> record(*data);
    *data = nullptr;
    if (record) {
      try {
        document.reset(factory.convert<T, Json::Value>(record.get()));
      } catch (...) {
        OutOfMemory::RethrowIfOne();
        document.reset();
      }
    }
  }

  try {
    if (!document) document = map_base_detail::EmptySpillDocument<T>(factory);
    try {
      map_base_detail::RecordError(factory, document.get(), data, exc, class_name);
    } catch (...) {
      OutOfMemory::RethrowIfOne();
      // Once more, on an empty spill; this attempt's failures are not caught here.
      document.reset();
      document = map_base_detail::EmptySpillDocument<T>(factory);
      map_base_detail::RecordError(factory, document.get(), data, exc, class_name);
    }
  } catch (...) {
    OutOfMemory::RethrowIfOne();  // the caller's MemoryError says it all
    std::cerr << "Unhandled exception" << std::endl;
    throw;
  }
}

}  // namespace ZANT
