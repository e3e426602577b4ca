#include "core/services/ThreadState.hh"

#include "core/records/RecordBlocks.hh"

namespace ZANT {

namespace {

// Out of line, so that the compiler cannot see that the throw is caught at once and drop it.
[[noreturn]] __attribute__((noinline)) void ThrowOne() { throw 0; }

}  // namespace

void ThreadState::PrepareThisThread() {
  try {
    ThrowOne();
  } catch (int) {
  }
  RecordBlocks::Free(RecordBlocks::Allocate(1), 1);
  thread_state_detail::DroppedLogSink();
  thread_state_detail::FallbackJsonReader();
}

}  // namespace ZANT
