// What counts as running out of memory: std::bad_alloc and jsoncpp's report of a string it
// could not allocate, and nothing else.
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "core/services/Exception.hh"
#include "core/services/OutOfMemory.hh"

namespace ZANT {
namespace {

const char kJsonAllocation[] =
    "in Json::Value::duplicateAndPrefixStringValue(): Failed to allocate string value buffer";

// Throws `exc` and has OutOfMemory::RethrowIfOne look at it: true where std::bad_alloc left.
template <class E>
bool RethrownAsBadAlloc(const E& exc) {
  try {
    try {
      throw exc;
    } catch (...) {
      OutOfMemory::RethrowIfOne();
    }
  } catch (const std::bad_alloc&) {
    return true;
  }
  return false;
}

TEST(OutOfMemory, TellsAFailedAllocationFromEveryOtherError) {
  EXPECT_TRUE(OutOfMemory::Is(std::bad_alloc()));
  EXPECT_TRUE(OutOfMemory::Is(std::bad_array_new_length()));
  EXPECT_TRUE(OutOfMemory::Is(Json::RuntimeError(kJsonAllocation)));
  EXPECT_FALSE(OutOfMemory::Is(Json::RuntimeError("Value is not convertible to Int.")));
  EXPECT_FALSE(OutOfMemory::Is(Json::LogicError(kJsonAllocation)));
  EXPECT_FALSE(OutOfMemory::Is(std::runtime_error(kJsonAllocation)));
  EXPECT_FALSE(OutOfMemory::Is(
      Exceptions::Exception(Exceptions::kRecoverable, "std::bad_alloc", "Somewhere::else")));

  EXPECT_TRUE(RethrownAsBadAlloc(std::bad_alloc()));
  EXPECT_TRUE(RethrownAsBadAlloc(Json::RuntimeError(kJsonAllocation)));
  EXPECT_FALSE(RethrownAsBadAlloc(Json::RuntimeError("Value is not convertible to Int.")));
  EXPECT_FALSE(RethrownAsBadAlloc(std::out_of_range("index")));
  EXPECT_FALSE(RethrownAsBadAlloc(42));
}

}  // namespace
}  // namespace ZANT
