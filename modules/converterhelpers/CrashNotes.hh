#ifndef ZANT_MODULES_CONVERTERHELPERS_CRASHNOTES_HH
#define ZANT_MODULES_CONVERTERHELPERS_CRASHNOTES_HH

// What a run of zant-map says when a mapper's code crashes the process (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT): the one line of any failed spill, naming the spill's line, its
// input and the mapper, with the signal as the cause; the mapper alone in its birth or
// death. The process notes which spill and which mapper it is at in memory
// (ZANT.map_workers.SpillNotes) that the handler reads; a worker sends the failure to the
// driver as its reply, the driver's own process writes the line on standard error. Either
// then ends with status 1.
//
// Python.h comes first, as the interpreter's headers require.
#include <Python.h>

namespace ZANT {
namespace CrashNotes {

// watch_crashes(address, program, input_names, mapper_names, reply_fd, task_fd,
// spill_failed, worker_failed, reply_numbers): handles the crash signals that have their
// default action, reading the notes at address (which the caller keeps mapped). With
// reply_fd -1 the line goes to standard error.
PyObject* Watch(PyObject* module, PyObject* args);

// unwatch_crashes(): the crash signals' handling as it was before watch_crashes.
PyObject* Unwatch(PyObject* module, PyObject* args);

}  // namespace CrashNotes
}  // namespace ZANT

#endif  // ZANT_MODULES_CONVERTERHELPERS_CRASHNOTES_HH
