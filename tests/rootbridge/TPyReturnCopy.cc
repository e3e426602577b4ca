// Compiled by the tests: as it is (ROOTBRIDGE_TRY_CONTROL) it must compile; with
// ROOTBRIDGE_TRY_COPY_CONSTRUCT or ROOTBRIDGE_TRY_COPY_ASSIGN it must not, since a TPyReturn
// owns exactly one reference.
#include "TPyReturn.h"

void* UseHolder(PyObject* first, PyObject* second) {
  TPyReturn held(first);
  TPyReturn other(second);
#if defined(ROOTBRIDGE_TRY_COPY_CONSTRUCT)
  TPyReturn copy(held);
  static_cast<void>(static_cast<void*>(copy));
#elif defined(ROOTBRIDGE_TRY_COPY_ASSIGN)
  other = held;
#endif
  return static_cast<void*>(other) != nullptr ? static_cast<void*>(other)
                                              : static_cast<void*>(held);
}
