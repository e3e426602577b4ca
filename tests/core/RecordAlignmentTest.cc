// Records of a type derived with an alignment of its own: each object, alone or in an
// array, at its type's alignment, and given back through the deallocation function that
// matches how it was made (the sanitized build reports any mismatch of size or alignment).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/records/OpaqueRecord.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/RecordBlocks.hh"
#include "core/records/TOFEvent.hh"
#include "core/records/Trigger.hh"

namespace ZANT {
namespace {

// A block of the slabs is at a multiple of its size from the slab's start, so a type
// placed at the wrong alignment lands on it by chance only if every slab happens to; this
// many objects span tens of slabs.
constexpr size_t kObjects = 20000;
constexpr size_t kArrayLength = 5;

// A record with members of alignment Align, written on construction (an aligned store,
// which the sanitized build checks), of at least Size bytes.
template <class Record, size_t Align, size_t Size>
struct Aligned : Record {
  Aligned() {
    for (double& value : values) value = 1.5;
  }
  alignas(Align) double values[4];
  unsigned char padding[Size > sizeof(Record) + 32 ? Size - sizeof(Record) - 32 : 1];
};

bool IsAligned(const void* pointer, size_t alignment) {
  return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

struct AlignmentCase {
  std::string name;
  size_t alignment;
  // Each returns the number of objects found off their alignment.
  std::function<size_t()> singles;  // new and delete, kObjects of them alive at once
  std::function<size_t()> arrays;   // new[] and delete[]
  std::function<size_t()> explicit_calls;  // the class's operators called by name
};

template <class T>
size_t Singles() {
  std::vector<std::unique_ptr<T>> objects;
  size_t misaligned = 0;
  for (size_t i = 0; i < kObjects; ++i) {
    objects.emplace_back(new T());
    misaligned += !IsAligned(objects.back().get(), alignof(T));
  }
  return misaligned;
}

template <class T>
size_t Arrays() {
  size_t misaligned = 0;
  for (size_t i = 0; i < 200; ++i) {
    std::unique_ptr<T[]> array(new T[kArrayLength]);
    for (size_t k = 0; k < kArrayLength; ++k) misaligned += !IsAligned(&array[k], alignof(T));
  }
  return misaligned;
}

// The aligned forms by name, each freed through one of the two deletes that match it.
template <class T>
size_t ExplicitCalls() {
  const std::align_val_t alignment{alignof(T)};
  size_t misaligned = 0;
  for (int sized = 0; sized < 2; ++sized) {
    std::vector<void*> blocks;
    for (size_t i = 0; i < 1000; ++i) {
      blocks.push_back(T::operator new(sizeof(T), alignment));
      misaligned += !IsAligned(blocks.back(), alignof(T));
    }
    for (void* block : blocks) {
      if (sized) {
        T::operator delete(block, sizeof(T), alignment);
      } else {
        T::operator delete(block, alignment);
      }
    }
  }
  return misaligned;
}

template <class T>
AlignmentCase Case(const std::string& name) {
  return AlignmentCase{name, alignof(T), &Singles<T>, &Arrays<T>, &ExplicitCalls<T>};
}

// From just above the alignment that every block has to a page; from a small record to
// one beyond the sizes that the slabs serve.
std::vector<AlignmentCase> Cases() {
  return {
      Case<Aligned<Trigger, 32, 0>>("Trigger, 32"),
      Case<Aligned<Trigger, 64, 0>>("Trigger, 64"),
      Case<Aligned<Trigger, 128, 0>>("Trigger, 128"),
      Case<Aligned<Trigger, 32, 2 * RecordBlocks::kMaxSize>>("Trigger, 32, beyond the slabs"),
      Case<Aligned<Trigger, 4096, 0>>("Trigger, 4096"),
      Case<Aligned<TOFEvent, 32, 0>>("TOFEvent, 32"),
      Case<Aligned<TOFEvent, 256, 0>>("TOFEvent, 256"),
      Case<Aligned<ReconEvent, 32, 0>>("ReconEvent, 32"),
      Case<Aligned<ReconEvent, 64, RecordBlocks::kMaxSize>>("ReconEvent, 64, at the largest size"),
  };
}

TEST(RecordAlignment, EveryObjectIsAtItsTypesAlignment) {
  for (const AlignmentCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0u, c.singles()) << "of " << kObjects << " at " << c.alignment;
    EXPECT_EQ(0u, c.arrays()) << "in arrays";
    EXPECT_EQ(0u, c.explicit_calls()) << "called by name";
  }
}

// A record of the library's own, not over-aligned, still comes from the blocks; one
// deleted through its base, whose destructor is virtual, is freed with its own type's size
// and alignment.
TEST(RecordAlignment, RecordsDeletedThroughTheirBaseGoBackAsTheyCame) {
  using Wide = Aligned<TOFEvent, 64, 0>;
  std::vector<std::unique_ptr<OpaqueRecord>> records;
  for (size_t i = 0; i < kObjects; ++i) {
    if (i % 2 == 0) {
      records.emplace_back(new Wide());
      EXPECT_TRUE(IsAligned(records.back().get(), alignof(Wide))) << i;
    } else {
      records.emplace_back(new TOFEvent());
      EXPECT_TRUE(IsAligned(records.back().get(), 16)) << i;
    }
  }
  records.clear();  // the sanitized build checks each delete against its new
}

}  // namespace
}  // namespace ZANT
