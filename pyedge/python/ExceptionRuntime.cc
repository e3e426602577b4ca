#include "python/ExceptionRuntime.hh"

namespace ZANT {

namespace {

// Out of line, so that the compiler cannot see that the throw is caught at once and drop it.
[[noreturn]] __attribute__((noinline)) void ThrowOne() { throw 0; }

}  // namespace

void ExceptionRuntime::PrepareThisThread() {
  try {
    ThrowOne();
  } catch (int) {
  }
}

}  // namespace ZANT
