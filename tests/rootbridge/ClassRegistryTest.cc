// The class registry on its own: no Python in this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RootBridgeClassRegistry.h"

namespace {

using RootBridge::ClassInfo;
using RootBridge::ClassRegistry;

// Counts its live instances, to see what the registered maker and deleter do.
struct Tracked {
  static int live;
  // A value other than zero shows that the constructor ran; zeroed memory would not pass for a
  // default-constructed object.
  int value = 7;
  Tracked() { ++live; }
  ~Tracked() { --live; }
};
int Tracked::live = 0;

int first_made = 0;
int second_made = 0;
// The tests tell the two makers apart by address and do not call them. Since each raises a counter
// of its own, the bodies differ, and a linker that folds identical functions cannot give them one
// address.
void* MakeFirst() {
  ++first_made;
  return nullptr;
}
void* MakeSecond() {
  ++second_made;
  return nullptr;
}
// The makers above return null, so there is nothing to free.
void DestroyNothing(void*) {}

// Gives names.size() for a name that is absent, so a caller has to compare with the size before it
// trusts the position.
std::size_t PositionOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// The registry is process-wide: every test uses names of its own.

TEST(ClassRegistry, FindsWhatWasRegisteredAndNothingElse) {
  ClassRegistry& registry = ClassRegistry::Instance();
  registry.Register("RegistryTest::Found", &MakeFirst, &DestroyNothing);

  const ClassInfo* info = registry.Find("RegistryTest::Found");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->name, "RegistryTest::Found");
  EXPECT_EQ(info->make_default, &MakeFirst);
  EXPECT_EQ(info->destroy, &DestroyNothing);

  // Near misses of the registered name: another case, one letter short, a trailing space, the
  // scope left out, and nothing at all. A lookup that folds case, trims or matches a prefix would
  // find one of them.
  for (const char* other : {"RegistryTest::Missing", "registrytest::found", "RegistryTest::Foun",
                            "RegistryTest::Found ", "Found", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(registry.Find(other), nullptr);
  }
}

TEST(ClassRegistry, ReRegisteringKeepsTheFirstEntry) {
  ClassRegistry& registry = ClassRegistry::Instance();
  registry.Register("RegistryTest::Twice", &MakeFirst, &DestroyNothing);
  // Taken before the second registration, so that the comparison below can tell a kept entry from
  // one replaced by an equal copy.
  const ClassInfo* first = registry.Find("RegistryTest::Twice");
  // Maker and deleter both differ from the first call, so overwriting either of them would show.
  registry.Register("RegistryTest::Twice", &MakeSecond, nullptr);

  const std::vector<std::string> names = registry.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "RegistryTest::Twice"), 1);
  const ClassInfo* found = registry.Find("RegistryTest::Twice");
  EXPECT_EQ(found, first);  // same entry, still valid
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->make_default, &MakeFirst);
  EXPECT_EQ(found->destroy, &DestroyNothing);
}

TEST(ClassRegistry, NamesAreInRegistrationOrder) {
  ClassRegistry& registry = ClassRegistry::Instance();
  // The order is deliberately not alphabetical: a registry that sorted its names would put Zeta
  // behind Alpha, and the comparison at i = 1 would fail.
  const std::vector<std::string> order = {"RegistryTest::Zeta", "RegistryTest::Alpha",
                                          "RegistryTest::Mid"};
  for (const std::string& name : order) {
    registry.Register(name, &MakeFirst, &DestroyNothing);
  }
  registry.Register("RegistryTest::Zeta", &MakeSecond, &DestroyNothing);  // no move to the end

  const std::vector<std::string> names = registry.Names();
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    // Other tests add names to the same registry, so only relative positions are compared. A
    // position equal to the size would mean that the name is absent.
    ASSERT_LT(PositionOf(names, order[i]), names.size());
    if (i > 0) {
      EXPECT_LT(PositionOf(names, order[i - 1]), PositionOf(names, order[i]));
    }
  }
}

TEST(ClassRegistry, EntriesStayValidAsTheRegistryGrows) {
  ClassRegistry& registry = ClassRegistry::Instance();
  registry.Register("RegistryTest::Early", &MakeFirst, &DestroyNothing);
  const ClassInfo* early = registry.Find("RegistryTest::Early");
  // A hundred more entries would make a plain vector of entries reallocate several times, and the
  // pointer taken before the loop would then dangle.
  for (int i = 0; i < 100; ++i) {
    registry.Register("RegistryTest::Filler" + std::to_string(i), &MakeSecond, &DestroyNothing);
  }
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(registry.Find("RegistryTest::Early"), early);
  // Read through the old pointer, which callers may therefore keep.
  EXPECT_EQ(early->name, "RegistryTest::Early");
  EXPECT_EQ(early->make_default, &MakeFirst);
}

// Registered the way a library registers its classes when it loads.
RootBridge::RegisterClass<Tracked> register_tracked("RegistryTest::Tracked");

TEST(RegisterClass, RegistersDefaultMakerAndDeleterOfTheClass) {
  const ClassInfo* info = ClassRegistry::Instance().Find("RegistryTest::Tracked");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->make_default, nullptr);
  ASSERT_NE(info->destroy, nullptr);

  // Compared as a difference, so the test does not depend on how many instances exist already.
  const int live = Tracked::live;
  void* object = info->make_default();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Tracked::live, live + 1);
  EXPECT_EQ(static_cast<Tracked*>(object)->value, 7);  // default-constructed
  // The object is known here only as void*, and deleting that would not run the destructor. The
  // registered deleter has to know the type, which the drop in the live count proves.
  info->destroy(object);
  EXPECT_EQ(Tracked::live, live);
}

}  // namespace
