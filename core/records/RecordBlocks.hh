#ifndef ZANT_CORE_RECORDS_RECORDBLOCKS_HH
#define ZANT_CORE_RECORDS_RECORDBLOCKS_HH

#include <cstddef>
#include <new>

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
// serve another; the slabs are kept for the process's life. Safe on any thread, and in a
// child forked while other threads use the blocks (core/services/ForkSafety.cc). Built with
// AddressSanitizer, every block comes from operator new, so that the sanitizer sees each
// record.
//
// Every block is aligned to kAlignment. A record type aligned above it (a mapper's own,
// derived with an alignas member) is served by the aligned forms, from the aligned
// operator new: such types are rare, and the slabs' blocks have no alignment beyond
// their size.
class RecordBlocks {
 public:
  RecordBlocks() = delete;

  // The largest size served from the slabs; larger ones go to operator new.
  static constexpr size_t kMaxSize = 128;

  // The alignment of every block of Allocate(size): that of operator new(size).
  static constexpr size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  // False in a build with AddressSanitizer, where every block comes from operator new.
  static const bool kFromSlabs;

  // A block of at least size bytes, aligned for any record; throws std::bad_alloc.
  static void* Allocate(size_t size);

  // Returns a block that Allocate(size) gave, with the same size.
  static void Free(void* block, size_t size) noexcept;

  // A block of at least size bytes at the given alignment, for a record type aligned above
  // kAlignment; throws std::bad_alloc.
  static void* Allocate(size_t size, std::align_val_t alignment);

  // Return a block that Allocate(size, alignment) gave, with the same alignment (and the
  // same size, where it is given).
  static void Free(void* block, size_t size, std::align_val_t alignment) noexcept;
  static void Free(void* block, std::align_val_t alignment) noexcept;

  // For the fork handlers alone (core/services/ForkSafety.cc): take the shared lists'
  // lock before a fork, so that no other thread holds it when the calling thread is
  // copied, and let it go after the fork, in the parent and in the child.
  static void LockForFork() noexcept;
  static void UnlockAfterFork() noexcept;
};

}  // namespace ZANT

#endif
