// What a child made by fork needs of the library. fork copies only the thread that calls
// it: a lock that another thread held at that moment stays held in the child for ever,
// and so does an object that another thread was making on its first use (a function's
// static, whose guard is a lock too), so that the child's first record would wait on it.
// So handlers are registered with pthread_atfork when the library loads: before a fork,
// the shared objects made on first use are made (waiting for a thread that is making one)
// and the record blocks' shared lock is taken; after it, in the parent and in the child,
// the lock is let go. The child then finds every lock free and the shared state as some
// thread left it between two uses.
//
// The library's other shared state needs none of this: the log's redirections and
// threshold, the installed error handler and the member-name pool of the quick JSON
// reader are atomics, changed without a lock, and its other objects made on first use are
// made without a function's static. The C library resets its own locks (malloc's,
// stdio's) in the child.
#include <pthread.h>

#include "core/records/RecordBlocks.hh"
#include "core/records/SharedJson.hh"
#include "core/services/CppErrorHandler.hh"

namespace ZANT {

namespace {

void BeforeFork() {
  // Made first: making one may take record blocks, whose lock is taken next.
  try {
    SharedJson::EmptyObject();
    SharedJson::Null();
    CppErrorHandler::getInstance();
  } catch (...) {
    // Out of memory: the child makes them on their first use, as any thread would.
  }
  RecordBlocks::LockForFork();
}

void AfterFork() { RecordBlocks::UnlockAfterFork(); }

// Registered while the library loads, before any thread can hold one of its locks.
[[maybe_unused]] const int registration = pthread_atfork(&BeforeFork, &AfterFork, &AfterFork);

}  // namespace

}  // namespace ZANT
