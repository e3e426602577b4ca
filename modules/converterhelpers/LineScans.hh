#ifndef ZANT_MODULES_CONVERTERHELPERS_LINESCANS_HH
#define ZANT_MODULES_CONVERTERHELPERS_LINESCANS_HH

// The scans of zant-map over every byte of a block: its split into lines and the search of
// a line for a byte. Python 2's str.split and str.find compare byte by byte; these use
// memchr, which Python 3's find does too, but not its split.
//
// Python.h comes first, as the interpreter's headers require.
#include <Python.h>

namespace ZANT {
namespace LineScans {

// split_lines(data): data.split(b'\n'), the same list of bytes. METH_O.
PyObject* Split(PyObject* module, PyObject* data);
extern const char kSplitDoc[];

// find_byte(data, byte): data.find(byte) for a byte (bytes of length 1). METH_VARARGS.
PyObject* Find(PyObject* module, PyObject* args);
extern const char kFindDoc[];

}  // namespace LineScans
}  // namespace ZANT

#endif  // ZANT_MODULES_CONVERTERHELPERS_LINESCANS_HH
