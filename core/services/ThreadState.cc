#include "core/services/ThreadState.hh"

#include "core/records/RecordBlocks.hh"

namespace ZANT {

namespace {

// Out of line, so that the compiler cannot see that the throw is caught at once and drop it.
[[noreturn]] __attribute__((noinline)) void ThrowOne() { throw 0; }

// In the library's own block of thread-local storage: reading it first on a thread makes
// that block, while memory is there.
thread_local bool tls_prepared = false;

}  // namespace

void ThreadState::PrepareThisThread() {
  if (tls_prepared) return;
  try {
    ThrowOne();
  } catch (int) {
  }
  RecordBlocks::Free(RecordBlocks::Allocate(1), 1);
  thread_state_detail::DroppedLogSink();
  tls_prepared = true;
}

}  // namespace ZANT
