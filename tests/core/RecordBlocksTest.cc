// The blocks of the small records: used again once freed, on the thread that freed them
// and, through the shared lists, on others.
#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/records/RecordBlocks.hh"

namespace ZANT {
namespace {

std::vector<void*> AllocateMany(size_t n, size_t size) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < n; ++i) blocks.push_back(RecordBlocks::Allocate(size));
  return blocks;
}

void FreeAll(const std::vector<void*>& blocks, size_t size) {
  for (void* block : blocks) RecordBlocks::Free(block, size);
}

TEST(RecordBlocks, BlocksAreAlignedDistinctAndWritable) {
  for (size_t size = 1; size <= RecordBlocks::kMaxSize + 1; size += 7) {
    SCOPED_TRACE(size);
    const std::vector<void*> blocks = AllocateMany(3000, size);
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks.size(), distinct.size());
    for (void* block : blocks) {
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
      std::fill_n(static_cast<unsigned char*>(block), size, 0xab);  // ASan checks the size
    }
    FreeAll(blocks, size);
  }
}

TEST(RecordBlocks, FreedBlocksAreUsedAgain) {
  if (!RecordBlocks::kFromSlabs) GTEST_SKIP() << "every block comes from operator new";
  constexpr size_t kPerRound = 5000;
  std::set<void*> seen;
  for (int round = 0; round < 20; ++round) {
    const std::vector<void*> blocks = AllocateMany(kPerRound, 112);
    seen.insert(blocks.begin(), blocks.end());
    FreeAll(blocks, 112);
  }
  EXPECT_LT(seen.size(), 2 * kPerRound);
}

// One thread makes the records, another deletes them, round after round: the blocks that
// the second frees must come back to the first, or the slabs would grow without end.
TEST(RecordBlocks, BlocksFreedOnOneThreadServeAnother) {
  if (!RecordBlocks::kFromSlabs) GTEST_SKIP() << "every block comes from operator new";
  constexpr size_t kPerRound = 20000;
  std::set<void*> seen;
  for (int round = 0; round < 30; ++round) {
    std::vector<void*> blocks;
    std::thread maker([&blocks] { blocks = AllocateMany(kPerRound, 32); });
    maker.join();
    seen.insert(blocks.begin(), blocks.end());
    std::thread freer([&blocks] { FreeAll(blocks, 32); });
    freer.join();
  }
  EXPECT_LT(seen.size(), 2 * kPerRound);
}

}  // namespace
}  // namespace ZANT
