#ifndef ZANT_CORE_RECORDS_RECORDBLOCKALLOCATED_HH
#define ZANT_CORE_RECORDS_RECORDBLOCKALLOCATED_HH

#include <cstddef>
#include <new>

#include "core/records/RecordBlocks.hh"

namespace ZANT {

// Base of the records that a spill makes and frees by the ten thousand (a trigger, a recon
// event and its records): their memory comes from RecordBlocks. Empty, so it adds nothing
// to a record's size.
class RecordBlockAllocated {
 public:
  static void* operator new(size_t size) { return RecordBlocks::Allocate(size); }
  static void operator delete(void* block, size_t size) noexcept {
    RecordBlocks::Free(block, size);
  }
  // For a type derived with an alignment above RecordBlocks::kAlignment; of the two
  // deletes, a delete expression calls the unsized one.
  static void* operator new(size_t size, std::align_val_t alignment) {
    return RecordBlocks::Allocate(size, alignment);
  }
  static void operator delete(void* block, std::align_val_t alignment) noexcept {
    RecordBlocks::Free(block, alignment);
  }
  static void operator delete(void* block, size_t size, std::align_val_t alignment) noexcept {
    RecordBlocks::Free(block, size, alignment);
  }
};

}  // namespace ZANT

#endif
