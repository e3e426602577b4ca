#ifndef ZANT_CORE_RECORDS_RECORDBLOCKALLOCATOR_HH
#define ZANT_CORE_RECORDS_RECORDBLOCKALLOCATOR_HH

#include <cstddef>

#include "core/records/RecordBlocks.hh"

namespace ZANT {

// A standard allocator over RecordBlocks, for the small objects that records hold by the
// ten thousand through the standard library (the shared JSON values of SharedJson).
template <class T>
class RecordBlockAllocator {
 public:
  using value_type = T;

  RecordBlockAllocator() noexcept {}
  template <class U>
  RecordBlockAllocator(const RecordBlockAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(RecordBlocks::Allocate(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { RecordBlocks::Free(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const RecordBlockAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const RecordBlockAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace ZANT

#endif
