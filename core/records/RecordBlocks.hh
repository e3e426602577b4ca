#ifndef ZANT_CORE_RECORDS_RECORDBLOCKS_HH
#define ZANT_CORE_RECORDS_RECORDBLOCKS_HH

#include <cstddef>

namespace ZANT {

// The memory of the small records that a spill holds by the ten thousand (a recon event
// and its eight records, a trigger): blocks of a few sizes cut from slabs, kept on free
// lists and used again. A spill's records are made and deleted all together, and glibc's
// malloc, given a hundred thousand such blocks to free and then a large one, merges every
// small free block it holds and sorts the merged ones again on the next allocations, which
// made a spill several times dearer on it than on other allocators. Here freeing a record
// is pushing a block on a list.
//
// Each thread keeps a list of its own and hands blocks beyond a bound to a shared list,
// from which every thread takes before it cuts a new slab, so blocks freed on one thread
// serve another; the slabs are kept for the process's life. Safe on any thread. Built
// with AddressSanitizer, every block comes from operator new, so that the sanitizer sees
// each record.
class RecordBlocks {
 public:
  RecordBlocks() = delete;

  // The largest size served from the slabs; larger ones go to operator new.
  static constexpr size_t kMaxSize = 128;

  // False in a build with AddressSanitizer, where every block comes from operator new.
  static const bool kFromSlabs;

  // A block of at least size bytes, aligned for any record; throws std::bad_alloc.
  static void* Allocate(size_t size);

  // Returns a block that Allocate(size) gave, with the same size.
  static void Free(void* block, size_t size) noexcept;
};

}  // namespace ZANT

#endif
