/*
 * Searches a Python bytes object with memchr, to cut it into lines or to give one byte's index.
 * Both entry points take the buffer through the same type check, whose null return means a Python
 * error is already set.
 */
#include "modules/converterhelpers/LineScans.hh"

#include <cstring>

#include "pyedge/glue/PyCompat.hh"

namespace ZANT {
namespace LineScans {

namespace {

// data's bytes, or null with a TypeError set for anything else (a str on Python 3).
const char* BytesOf(PyObject* data, const char* function, Py_ssize_t* size) {
  if (!ZantPyBytes_Check(data)) {
    PyErr_Format(PyExc_TypeError, "%s() takes bytes, not %.100s", function, Py_TYPE(data)->tp_name);
    return nullptr;
  }
  *size = PyBytes_GET_SIZE(data);
  // The pointer is into data's own buffer, so it holds only while data is alive.
  return PyBytes_AS_STRING(data);
}

}  // namespace

const char kSplitDoc[] =
    "split_lines(data) -> list of bytes\n\ndata.split(b'\\n'): the lines of data without "
    "their line feeds, and the rest after the last one.";

const char kFindDoc[] =
    "find_byte(data, byte) -> int\n\ndata.find(byte) for a byte: the index of its first "
    "appearance, -1 where data has none.";

PyObject* Split(PyObject* /*module*/, PyObject* data) {
  Py_ssize_t size = 0;
  const char* begin = BytesOf(data, "split_lines", &size);
  if (begin == nullptr) return nullptr;
  const char* const end = begin + size;
  PyObject* lines = PyList_New(0);
  if (lines == nullptr) return nullptr;
  while (true) {
    // After a final line feed begin equals end, so this searches zero bytes and a last empty line
    // is added: b'a\nb\n' gives b'a', b'b', b'', and empty data gives one empty line.
    const char* line_end = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    const char* stop = line_end != nullptr ? line_end : end;
    PyObject* line = ZantPyBytes_FromStringAndSize(begin, stop - begin);
    if (line == nullptr || PyList_Append(lines, line) < 0) {
      // Null if making the line failed, still owned here if the append did.
      Py_XDECREF(line);
      Py_DECREF(lines);
      return nullptr;
    }
    Py_DECREF(line);  // the list holds it
    if (line_end == nullptr) return lines;
    begin = line_end + 1;
  }
}

PyObject* Find(PyObject* /*module*/, PyObject* args) {
  PyObject* data = nullptr;
  char byte = 0;
  if (!PyArg_ParseTuple(args, "Oc:find_byte", &data, &byte)) return nullptr;
  Py_ssize_t size = 0;
  const char* begin = BytesOf(data, "find_byte", &size);
  if (begin == nullptr) return nullptr;
  // A match at the first byte gives 0, so only a null pointer becomes -1.
  const char* found = static_cast<const char*>(std::memchr(begin, byte, size));
  return ZantPyInt_FromLong(found != nullptr ? static_cast<long>(found - begin) : -1L);
}

}  // namespace LineScans
}  // namespace ZANT
