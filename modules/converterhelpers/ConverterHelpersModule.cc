// The private extension module ZANT._converter, behind ZANT.converter: the spill data of
// any form that a mapper's process accepts, written out as JSON text, as a new ZANT::Data
// proxy or as a "JsonCpp" capsule. It converts nothing itself: the input is unwrapped as
// process unwraps it, and the record is written by the framework's spill converter, or
// for text by its spill writer, which gives the same bytes without building the document.
//
// Python.h comes first, as the interpreter's headers require.
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <json/value.h>

#include "TPython.h"
#include "core/records/Data.hh"
#include "core/records/Spill.hh"
#include "core/services/Exception.hh"
#include "core/services/OutOfMemory.hh"
#include "core/services/Squeak.hh"
#include "core/spilljson/SpillJsonWriter.hh"
#include "core/spilljson/SpillTextReader.hh"
#include "modules/converterhelpers/CrashNotes.hh"
#include "modules/converterhelpers/LineScans.hh"
#include "pyedge/converter/ConverterFactory.hh"
#include "pyedge/glue/PyCompat.hh"
#include "pyedge/glue/PyErrorPending.hh"
#include "pyedge/python/PyObjectWrapper.hh"
#include "pyedge/python/PyThreadState.hh"

namespace {

using ZANT::Data;

const char kCapsuleName[] = "JsonCpp";

// The record of what Python handed in (borrowed), owned by the caller. Throws what the
// unwrapping throws.
std::unique_ptr<Data> converter_record(PyObject* py_input) {
  return std::unique_ptr<Data>(ZANT::PyObjectWrapper::unwrap_pyobject<Data>(py_input));
}

// The record of what Python handed in, for reading: a ZANT::Data proxy's own record, read
// in place, or else a private copy made as process makes it.
class ReadRecord {
 public:
  explicit ReadRecord(PyObject* py_input) : record_(proxied_data(py_input)) {
    if (record_ == nullptr) {
      copy_ = converter_record(py_input);
      record_ = copy_.get();
    }
  }
  const Data& get() const { return *record_; }

 private:
  // Null where the input is no proxy of a record, or the unwrapping should say why not.
  static const Data* proxied_data(PyObject* py_input) {
    if (!TPython::ObjectProxy_Check(py_input)) return nullptr;
    try {
      return ZANT::PyObjectWrapper::borrow_root_object_proxy<Data>(py_input, "ZANT::Data");
    } catch (const ZANT::Exceptions::Exception&) {
      return nullptr;
    }
  }

  std::unique_ptr<Data> copy_;
  const Data* record_;
};

// The document of a record, owned by the caller. Throws what the spill converter throws.
std::unique_ptr<Json::Value> converter_document(const Data& data) {
  // The factory leaves its input untouched on every path.
  return std::unique_ptr<Json::Value>(
      ZANT::ConverterFactory().convert<Data, Json::Value>(const_cast<Data*>(&data)));
}

// The document of what Python handed in (borrowed), owned by the caller. Throws what the
// unwrapping and the spill converter throw.
std::unique_ptr<Json::Value> converter_document(PyObject* py_input) {
  return converter_document(ReadRecord(py_input).get());
}

// The spill of a record whose text is written: a record without one is refused with the
// spill converter's own error.
const ZANT::Spill& converter_spill(const Data& data) {
  const ZANT::Spill* spill = data.GetSpill();
  if (spill == nullptr) {
    converter_document(data);  // throws for a record without a spill
    throw std::logic_error("the spill converter wrote a record without a spill");
  }
  return *spill;
}

// The JSON text of the spill that Python handed in, on one line, written straight from
// the record: the bytes that Python's json.dumps (sorted keys, no spaces) writes for the
// spill converter's document.
std::string converter_text(const Data& data) {
  std::string text;
  ZANT::SpillJsonWriter::Append(converter_spill(data), &text);
  return text;
}

// The spill's text written straight into the storage of a bytes object (str on 2.7),
// handed to Python as it is: a large spill's text is a good part of the memory a run
// holds, and a std::string of it, grown and then copied, held up to twice as much again.
class BytesSink final : public ZANT::SpillJsonWriter::Sink {
 public:
  explicit BytesSink(const ZANT::Spill& spill) : spill_(spill) {}
  BytesSink(const BytesSink&) = delete;
  BytesSink& operator=(const BytesSink&) = delete;
  ~BytesSink() { Py_XDECREF(bytes_); }

  // Throws PyErrorPending with a MemoryError where the bytes cannot be had.
  void Take(const char* bytes, std::size_t size) override {
    // Nothing to take: an empty object would be the interpreter's shared one, which is
    // not this sink's to grow.
    if (size == 0) return;
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX - size_)) Fail();
    const Py_ssize_t needed = size_ + static_cast<Py_ssize_t>(size);
    if (bytes_ == nullptr) {
      // The first piece, which of a small spill is the whole text: one pass over it.
      bytes_ = ZantPyBytes_FromStringAndSize(nullptr, needed);
      if (bytes_ == nullptr) Fail();
    } else if (needed > Capacity()) {
      // A large spill: its text is first written to nothing to count it, which costs less
      // than growing the buffer, where the allocator may copy it and keep the old block.
      const Py_ssize_t capacity = counted_ ? Capacity() + Capacity() / 2 : Counted();
      if (!Resize(std::max(needed, capacity))) Fail();
    }
    std::memcpy(Storage() + size_, bytes, size);
    size_ = needed;
  }

  // The bytes written, the reference to them the caller's; null with the error set where
  // they could not be had.
  PyObject* Release() {
    if (bytes_ != nullptr && size_ < Capacity() && !Resize(size_)) return nullptr;
    PyObject* bytes = bytes_;
    bytes_ = nullptr;
    return bytes != nullptr ? bytes : ZantPyBytes_FromStringAndSize("", 0);
  }

 private:
  struct Counter final : ZANT::SpillJsonWriter::Sink {
    void Take(const char* /*bytes*/, std::size_t piece) override { size += piece; }
    std::size_t size = 0;
  };

  Py_ssize_t Counted() {
    counted_ = true;
    Counter counter;
    ZANT::SpillJsonWriter::Write(spill_, &counter);
    if (counter.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) Fail();
    return static_cast<Py_ssize_t>(counter.size);
  }

  [[noreturn]] static void Fail() {
    if (PyErr_Occurred() == nullptr) PyErr_NoMemory();
    throw ZANT::PyErrorPending();
  }
#ifdef ZANT_PYTHON3
  char* Storage() const { return PyBytes_AS_STRING(bytes_); }
  Py_ssize_t Capacity() const { return PyBytes_GET_SIZE(bytes_); }
  // Frees the bytes and sets the error where it fails.
  bool Resize(Py_ssize_t size) { return _PyBytes_Resize(&bytes_, size) == 0; }
#else
  char* Storage() const { return PyString_AS_STRING(bytes_); }
  Py_ssize_t Capacity() const { return PyString_GET_SIZE(bytes_); }
  bool Resize(Py_ssize_t size) { return _PyString_Resize(&bytes_, size) == 0; }
#endif

  const ZANT::Spill& spill_;
  PyObject* bytes_ = nullptr;
  Py_ssize_t size_ = 0;  // of the bytes written; their object's own size is its capacity
  bool counted_ = false;
};

PyObject* converter_py_text(const std::string& text) {
  return ZantPyText_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// What a run's summary counts of one spill, from which it learns, by comparing a result
// with the spill that came in, what the run did.
struct SpillSummaryCounts {
  int physics = 0;        // 1 for a physics spill
  int recon_events = 0;   // the recon events it holds
  int error_entries = 0;  // the entries of its errors, over every module
};

SpillSummaryCounts counts_of(const Data& data) {
  SpillSummaryCounts counts;
  const ZANT::Spill* spill = data.GetSpill();
  if (spill == nullptr) return counts;
  counts.physics = spill->GetDaqEventType() == "physics_event";
  const std::vector<ZANT::ReconEvent*>* events = spill->GetReconEvents();
  if (events != nullptr) counts.recon_events = static_cast<int>(events->size());
  // null, or an object of each module's entries (an array; anything else one entry)
  const Json::Value& errors = spill->GetErrors();
  if (errors.isObject()) {
    for (const Json::Value& entries : errors) {
      counts.error_entries += entries.isArray() ? static_cast<int>(entries.size()) : 1;
    }
  }
  return counts;
}

// The index just past the JSON string that begins at text[begin] (its quote).
std::size_t string_end(const std::string& text, std::size_t begin) {
  for (std::size_t i = begin + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The index just past the JSON value that begins at text[begin].
std::size_t value_end(const std::string& text, std::size_t begin) {
  if (begin >= text.size()) return text.size();
  if (text[begin] == '"') return string_end(text, begin);
  if (text[begin] != '{' && text[begin] != '[') {
    const std::size_t end = text.find_first_of(",}]", begin);
    return end == std::string::npos ? text.size() : end;
  }
  int depth = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// The text of the value of the member `name` (written as it stands, with no escape in it)
// of the object that a spill's written text is, compact as the writer writes it; empty
// where it has none.
std::string member_text(const std::string& text, const std::string& name) {
  std::size_t i = 1;  // past the object's '{'
  while (i < text.size() && text[i] == '"') {
    const std::size_t key_end = string_end(text, i);
    const std::size_t end = value_end(text, key_end + 1);  // past the ':'
    if (text.compare(i + 1, key_end - i - 2, name) == 0) {
      return text.substr(key_end + 1, end - key_end - 1);
    }
    i = end + 1;  // past the ','
  }
  return std::string();
}

const char kReconEvents[] = "recon_events";

// Sets the Python error for the exception being handled and returns null. Our error
// replaces any that the interpreter still had set, but for a PyErrorPending's. Running
// out of memory is a MemoryError, never a refusal of the input.
PyObject* converter_raise_caught() {
  try {
    throw;
  } catch (const ZANT::PyErrorPending&) {
  } catch (const std::exception& exc) {
    if (ZANT::OutOfMemory::Is(exc)) {
      PyErr_NoMemory();
    } else {
      PyErr_SetString(PyExc_ValueError, exc.what());
    }
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Caught an unknown error during the conversion");
  }
  return nullptr;
}

// The capsule's destructor: the capsule owns its document, which goes with it.
void converter_capsule_destructor(PyObject* capsule) {
  void* document = PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule));
  if (document == nullptr) {
    PyErr_Clear();  // nothing to free, and nobody to report to
    return;
  }
  delete static_cast<Json::Value*>(document);
}

// string_repr(obj): the JSON text of the spill. METH_O: py_input is borrowed.
PyObject* converter_string_repr(PyObject* /*module*/, PyObject* py_input) {
  if (!ZANT::PyThreadState::Prepare()) return nullptr;
  std::string text;
  try {
    text = converter_text(ReadRecord(py_input).get());
  } catch (...) {
    return converter_raise_caught();
  }
  return converter_py_text(text);
}

// string_repr_with_counts(obj): (the JSON text of the spill as bytes, which is how a run
// writes it, 1 for a physics spill, its recon events, its error entries), all from one
// reading of the record. METH_O: py_input is borrowed.
PyObject* converter_string_repr_with_counts(PyObject* /*module*/, PyObject* py_input) {
  if (!ZANT::PyThreadState::Prepare()) return nullptr;
  PyObject* py_text = nullptr;
  SpillSummaryCounts counts;
  try {
    const ReadRecord record(py_input);
    counts = counts_of(record.get());
    const ZANT::Spill& spill = converter_spill(record.get());
    BytesSink text(spill);
    ZANT::SpillJsonWriter::Write(spill, &text);
    py_text = text.Release();
  } catch (...) {
    return converter_raise_caught();
  }
  if (py_text == nullptr) return nullptr;
  // "N" hands our reference to the tuple, or drops it if the tuple cannot be made.
  return Py_BuildValue("(Niii)", py_text, counts.physics, counts.recon_events,
                       counts.error_entries);
}

// What a spill held as it came in: its counts, and the written text of its list of recon
// events, empty where it has none (the list null).
struct SpillAsItCame {
  SpillSummaryCounts counts;
  std::string recon_events;

  explicit SpillAsItCame(const Data& data) : counts(counts_of(data)) {
    const ZANT::Spill* spill = data.GetSpill();
    if (spill != nullptr) ZANT::SpillJsonWriter::AppendReconEvents(*spill, &recon_events);
  }
  SpillAsItCame() = default;
};

// A line's JSON text as it came: nothing for text that is no spill (a malformed line holds
// neither recon events nor error entries). Throws what is no refusal of the text (out of
// memory).
SpillAsItCame text_as_it_came(const char* text, std::size_t size, PyObject* py_text) {
  const std::unique_ptr<Data> data = ZANT::SpillTextReader::Read(text, size);
  if (data) return SpillAsItCame(*data);
  try {
    return SpillAsItCame(ReadRecord(py_text).get());  // the text road, which the reader left
  } catch (const ZANT::Exceptions::Exception&) {
    return SpillAsItCame();
  }
}

// spill_counts(obj): (its recon events, its error entries, the written text of its list of
// recon events or None) of a spill as it came in: a record's proxy, or the JSON text of a
// line (bytes), (0, 0, None) for text that is no spill. METH_O: py_input is borrowed.
PyObject* converter_spill_counts(PyObject* /*module*/, PyObject* py_input) {
  if (!ZANT::PyThreadState::Prepare()) return nullptr;
  SpillAsItCame came;
  try {
    char* text = nullptr;  // borrowed from py_input
    Py_ssize_t size = 0;
    if (ZantPyBytes_Check(py_input)) {
      if (ZantPyBytes_AsStringAndSize(py_input, &text, &size) < 0) return nullptr;
      came = text_as_it_came(text, static_cast<std::size_t>(size), py_input);
    } else {
      came = SpillAsItCame(ReadRecord(py_input).get());
    }
  } catch (...) {
    return converter_raise_caught();
  }
  if (came.recon_events.empty()) {
    return Py_BuildValue("(iiO)", came.counts.recon_events, came.counts.error_entries, Py_None);
  }
  PyObject* list = ZantPyBytes_FromStringAndSize(came.recon_events.data(),
                                                 static_cast<Py_ssize_t>(came.recon_events.size()));
  if (list == nullptr) return nullptr;
  return Py_BuildValue("(iiN)", came.counts.recon_events, came.counts.error_entries, list);
}

// recon_events_text(text): the written text of the list of recon events of a spill's
// written text (bytes), or None where it has none. METH_O: py_text is borrowed.
PyObject* converter_recon_events_text(PyObject* /*module*/, PyObject* py_text) {
  char* text = nullptr;  // borrowed from py_text
  Py_ssize_t size = 0;
  if (!ZantPyBytes_Check(py_text) || ZantPyBytes_AsStringAndSize(py_text, &text, &size) < 0) {
    PyErr_Format(PyExc_TypeError, "recon_events_text() takes bytes, not %.80s",
                 Py_TYPE(py_text)->tp_name);
    return nullptr;
  }
  std::string list;
  try {
    list = member_text(std::string(text, static_cast<std::size_t>(size)), kReconEvents);
  } catch (...) {
    return converter_raise_caught();
  }
  if (list.empty() || list == "null") Py_RETURN_NONE;
  return ZantPyBytes_FromStringAndSize(list.data(), static_cast<Py_ssize_t>(list.size()));
}

// A new proxy of "ZANT::Data" that owns the record. Throws what the wrapping throws, the
// record deleted.
PyObject* converter_proxy(std::unique_ptr<Data> data) {
  PyObject* proxy = ZANT::PyObjectWrapper::wrap_root_object_proxy<Data>(data.get(), "ZANT::Data");
  data.release();  // owned by the proxy now
  return proxy;
}

// data_repr(obj): a new proxy of a ZANT::Data that owns its record. METH_O: py_input is
// borrowed.
PyObject* converter_data_repr(PyObject* /*module*/, PyObject* py_input) {
  if (!ZANT::PyThreadState::Prepare()) return nullptr;
  try {
    std::unique_ptr<Data> data = converter_record(py_input);
    return converter_proxy(std::move(data));
  } catch (...) {
    return converter_raise_caught();
  }
}

// read_spill(text): a new proxy of the ZANT::Data record that the spill's JSON text (bytes,
// a str on 2.7) makes, read straight into the record; None where the quick reader gives the text up, which then
// goes to process as text, so that every error entry is the text road's. METH_O: py_text is
// borrowed.
PyObject* converter_read_spill(PyObject* /*module*/, PyObject* py_text) {
  if (!ZANT::PyThreadState::Prepare()) return nullptr;
  char* text = nullptr;  // borrowed from py_text
  Py_ssize_t size = 0;
  if (!ZantPyBytes_Check(py_text) || ZantPyBytes_AsStringAndSize(py_text, &text, &size) < 0) {
    PyErr_Format(PyExc_TypeError, "read_spill() takes bytes, not %.80s", Py_TYPE(py_text)->tp_name);
    return nullptr;
  }
  try {
    std::unique_ptr<Data> data = ZANT::SpillTextReader::Read(text, static_cast<std::size_t>(size));
    if (!data) Py_RETURN_NONE;
    return converter_proxy(std::move(data));
  } catch (...) {
    return converter_raise_caught();
  }
}

// capsule_repr(obj): a new capsule named "JsonCpp" that owns the spill's document.
// METH_O: py_input is borrowed.
PyObject* converter_capsule_repr(PyObject* /*module*/, PyObject* py_input) {
  if (!ZANT::PyThreadState::Prepare()) return nullptr;
  std::unique_ptr<Json::Value> document;
  try {
    document = converter_document(py_input);
  } catch (...) {
    return converter_raise_caught();
  }
  PyObject* capsule = PyCapsule_New(document.get(), kCapsuleName, converter_capsule_destructor);
  if (capsule == nullptr) return nullptr;  // the document is still ours, and freed
  document.release();                      // owned by the capsule now
  return capsule;
}

// set_log_context(text): the input at hand on this thread (bytes; None for none), which
// heads the stack trace of its refusal at the framework log's debug level.
PyObject* converter_set_log_context(PyObject* /*module*/, PyObject* py_text) {
  if (!ZANT::PyThreadState::Prepare()) return nullptr;
  char* text = nullptr;
  Py_ssize_t size = 0;
  if (py_text != Py_None) {
    if (!ZantPyBytes_Check(py_text)) {
      PyErr_SetString(PyExc_TypeError, "set_log_context() takes bytes or None");
      return nullptr;
    }
    if (ZantPyBytes_AsStringAndSize(py_text, &text, &size) < 0) return nullptr;
  }
  ZANT::Squeak::setInputContext(text);
  Py_RETURN_NONE;
}

PyMethodDef converter_methods[] = {
    {"string_repr", converter_string_repr, METH_O,
     "string_repr(obj) -> str\n\nThe spill's JSON text."},
    {"string_repr_with_counts", converter_string_repr_with_counts, METH_O,
     "string_repr_with_counts(obj) -> (bytes, int, int, int)\n\nThe spill's JSON text, 1 "
     "for a physics spill, its recon events and its error entries."},
    {"spill_counts", converter_spill_counts, METH_O,
     "spill_counts(obj) -> (int, int, bytes or None)\n\nThe recon events, the error entries "
     "and the text of the list of recon events of a spill as it came in: a record, or a "
     "line's JSON text ((0, 0, None) for text that is no spill)."},
    {"recon_events_text", converter_recon_events_text, METH_O,
     "recon_events_text(text) -> bytes or None\n\nThe text of the list of recon events of a "
     "spill's written text."},
    {"data_repr", converter_data_repr, METH_O,
     "data_repr(obj) -> ROOT proxy\n\nA new ZANT::Data record of the spill."},
    {"read_spill", converter_read_spill, METH_O,
     "read_spill(text) -> ROOT proxy or None\n\nThe ZANT::Data record of a spill's JSON "
     "text, read in one pass; None where the text must take the text road."},
    {"capsule_repr", converter_capsule_repr, METH_O,
     "capsule_repr(obj) -> capsule\n\nA new \"JsonCpp\" capsule that owns the spill's "
     "document."},
    {"watch_crashes", ZANT::CrashNotes::Watch, METH_VARARGS,
     "watch_crashes(address, program, input_names, mapper_names, reply_fd, task_fd, "
     "spill_failed, worker_failed, reply_numbers)\n\nA crash of the process while it maps "
     "a spill reported as that spill's failure, from the notes at address."},
    {"unwatch_crashes", ZANT::CrashNotes::Unwatch, METH_NOARGS,
     "unwatch_crashes()\n\nCrashes handled as before watch_crashes."},
    {"set_log_context", converter_set_log_context, METH_O,
     "set_log_context(text)\n\nThe input at hand on this thread (bytes, None for none), "
     "which heads the stack trace of its refusal in the framework log."},
    {"split_lines", ZANT::LineScans::Split, METH_O, ZANT::LineScans::kSplitDoc},
    {"find_byte", ZANT::LineScans::Find, METH_VARARGS, ZANT::LineScans::kFindDoc},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Makes the module ZANT._converter on its import. A failure leaves the Python error set,
// which makes the import fail.
ZANT_PYTHON_MODULE_INIT(_converter) {
  // A conversion that runs out of memory later then raises MemoryError (each helper
  // prepares the thread it is called on).
  if (!ZANT::PyThreadState::Prepare()) return;
  // Borrowed; nothing more to add, so a null result needs nothing but its error.
  ZANT::PyCompat::CreateModule("_converter", converter_methods,
                               "Private helpers of ZANT.converter; import that module instead.");
}
