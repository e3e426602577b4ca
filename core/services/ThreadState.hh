#ifndef ZANT_CORE_SERVICES_THREADSTATE_HH
#define ZANT_CORE_SERVICES_THREADSTATE_HH

#include <iosfwd>

namespace ZANT {

// What a thread needs to fail cleanly: the C++ runtime's state for throwing exceptions and
// the core library's own thread-local objects (the record blocks' free lists, the log's
// sink for dropped output). In a library loaded after the
// program started (as with an extension module) each of them is made on the thread's first
// use, and making one may need memory that, missing, makes the C library abort the process
// instead of throwing: its block of thread-local storage, the registration of its
// destructor. So every entry from Python (on any thread: the importing one, and each that
// calls a module later) calls PrepareThisThread first, before anything large is allocated.
// Never instantiated.
class ThreadState {
 public:
  // Makes all of it on the calling thread while memory is there, so that running out of
  // memory later is a std::bad_alloc like any other. Once it succeeded on a thread, a call
  // there reads a thread-local flag and returns. Throws std::bad_alloc where the memory
  // for it is missing (the next call tries again).
  static void PrepareThisThread();

 private:
  ThreadState() = delete;
};

namespace thread_state_detail {
// The thread-local objects that PrepareThisThread makes, each defined beside its user.
std::ostream& DroppedLogSink();
}  // namespace thread_state_detail

}  // namespace ZANT

#endif
