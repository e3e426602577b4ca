#include "core/records/RecordBlocks.hh"

#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW 1
#endif
#endif

namespace ZANT {

#ifndef ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW
namespace {

constexpr size_t kGranule = 16;  // the sizes served, and the alignment of every block
// A slab is malloc's, at the alignment of operator new; its blocks are at multiples of
// their size, a multiple of kGranule, from its start.
static_assert(kGranule == RecordBlocks::kAlignment, "the blocks' alignment");
constexpr size_t kClasses = RecordBlocks::kMaxSize / kGranule;
constexpr size_t kSlabBytes = 64 * 1024;
// A thread's list of one size holds at most kCacheLimit blocks; beyond that it hands
// kBatch of them to the shared list, and it takes kBatch back when it has none.
constexpr size_t kCacheLimit = 2048;
constexpr size_t kBatch = 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct FreeList {
  FreeBlock* head = nullptr;
  size_t count = 0;

  void Push(FreeBlock* block) {
    block->next = head;
    head = block;
    ++count;
  }
  FreeBlock* Pop() {
    FreeBlock* block = head;
    head = block->next;
    --count;
    return block;
  }
  // Moves up to n blocks from the front of this list to the front of other.
  void MoveTo(FreeList* other, size_t n) {
    while (n-- > 0 && head != nullptr) other->Push(Pop());
  }
};

size_t ClassOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }

// The lists that all threads share, under one lock. Never destroyed: records may be freed
// while the process exits.
struct SharedLists {
  std::mutex mutex;
  FreeList lists[kClasses];
};

SharedLists& Shared() {
  static SharedLists* const shared = new SharedLists();
  return *shared;
}

// A thread's own lists. Trivially destructible, so that they stay usable after the
// thread's destructors have run (a record freed then goes to the shared lists).
struct ThreadLists {
  FreeList lists[kClasses];
  bool retired = false;
};

thread_local ThreadLists tls_lists;

// Hands a finished thread's blocks to the shared lists.
struct ThreadRetirement {
  ~ThreadRetirement() {
    SharedLists& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (size_t c = 0; c < kClasses; ++c) {
      tls_lists.lists[c].MoveTo(&shared.lists[c], tls_lists.lists[c].count);
    }
    tls_lists.retired = true;
  }
};

thread_local ThreadRetirement tls_retirement;

// Fills an empty list of size class c: from the shared list, else from a new slab.
void Refill(size_t c, FreeList* list) {
  SharedLists& shared = Shared();
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.lists[c].MoveTo(list, kBatch);
  }
  if (list->head != nullptr) return;
  const size_t block_size = (c + 1) * kGranule;
  char* slab = static_cast<char*>(std::malloc(kSlabBytes));
  if (slab == nullptr) throw std::bad_alloc();
  for (size_t offset = kSlabBytes - kSlabBytes % block_size; offset >= block_size;) {
    offset -= block_size;
    list->Push(reinterpret_cast<FreeBlock*>(slab + offset));
  }
}

}  // namespace
#endif

#ifdef ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW
const bool RecordBlocks::kFromSlabs = false;
#else
const bool RecordBlocks::kFromSlabs = true;
#endif

void* RecordBlocks::Allocate(size_t size) {
#ifdef ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW
  return ::operator new(size);
#else
  if (size > kMaxSize) return ::operator new(size);
  const size_t c = ClassOf(size);
  if (tls_lists.retired) {
    FreeList list;
    Refill(c, &list);
    FreeBlock* block = list.Pop();
    SharedLists& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    list.MoveTo(&shared.lists[c], list.count);
    return block;
  }
  FreeList& list = tls_lists.lists[c];
  if (list.head == nullptr) {
    (void)&tls_retirement;  // the thread's blocks go back when it ends
    Refill(c, &list);
  }
  return list.Pop();
#endif
}

void RecordBlocks::Free(void* block, size_t size) noexcept {
#ifdef ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW
  (void)size;
  ::operator delete(block);
#else
  if (block == nullptr) return;
  if (size > kMaxSize) {
    ::operator delete(block);
    return;
  }
  const size_t c = ClassOf(size);
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  if (tls_lists.retired) {
    SharedLists& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.lists[c].Push(freed);
    return;
  }
  FreeList& list = tls_lists.lists[c];
  if (list.head == nullptr) (void)&tls_retirement;  // the thread's blocks go back when it ends
  list.Push(freed);
  if (list.count > kCacheLimit) {
    SharedLists& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    list.MoveTo(&shared.lists[c], kBatch);
  }
#endif
}

void* RecordBlocks::Allocate(size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}

void RecordBlocks::Free(void* block, size_t /*size*/, std::align_val_t alignment) noexcept {
  // The unsized form: clang declares the sized aligned delete only with
  // -fsized-deallocation, and the block's size tells the global delete nothing it needs.
  ::operator delete(block, alignment);
}

void RecordBlocks::Free(void* block, std::align_val_t alignment) noexcept {
  ::operator delete(block, alignment);
}

void RecordBlocks::LockForFork() noexcept {
#ifndef ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW
  Shared().mutex.lock();  // waits for a thread that is making the lists
#endif
}

void RecordBlocks::UnlockAfterFork() noexcept {
#ifndef ZANT_RECORD_BLOCKS_FROM_OPERATOR_NEW
  // In the child, the one thread is the copy of the one that took the lock.
  Shared().mutex.unlock();
#endif
}

}  // namespace ZANT
