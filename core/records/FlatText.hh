#ifndef ZANT_CORE_RECORDS_FLATTEXT_HH
#define ZANT_CORE_RECORDS_FLATTEXT_HH

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ZANT {

// The text that the records of one spill hold flat: filled while the spill is read, never
// changed after, and freed whole, every chunk at once, with the last record that points
// into it (one chunk where the size expected is right). Filling is for one thread; once filled, it is
// read on any.
class FlatTextStore {
 public:
  // The first chunk holds expected_bytes (a few kB where none are given); later chunks grow.
  explicit FlatTextStore(std::size_t expected_bytes = 0);
  FlatTextStore(const FlatTextStore&) = delete;
  FlatTextStore& operator=(const FlatTextStore&) = delete;

  // Room for length bytes, aligned for a uint32_t, that stays where it is for the store's
  // life. Throws std::bad_alloc.
  char* Allocate(std::size_t length);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* free_ = nullptr;
  std::size_t room_ = 0;
  std::size_t next_chunk_;
};

using FlatTextStorePtr = std::shared_ptr<const FlatTextStore>;

// One JSON value held as its written text (docs/data-format.md gives the form), sharing
// the store it lies in: a copy costs a reference count. The text is never changed in place.
class FlatValue {
 public:
  // An empty object, in static storage: a new record allocates nothing for its content.
  FlatValue() : text_("{}") {}
  // The text of a value, lying in store (or in static storage, with a null store).
  FlatValue(FlatTextStorePtr store, std::string_view text)
      : store_(std::move(store)), text_(text) {}

  std::string_view Text() const { return text_; }

 private:
  FlatTextStorePtr store_;
  std::string_view text_;
};

// The members of a JSON object that a record keeps without reading them, held flat: their
// text in the order of their names' bytes, each member followed by a comma, and for each
// member name that the record's model reads itself (its fields table), where in that text
// the kept members come that sort before the name, at it and after it. So a writer merges
// the model's own members in without reading the kept ones, and one kept by the same name
// as a model member can be left out where the model writes its own.
class FlatMembers {
 public:
  // No members; allocates nothing.
  FlatMembers() {}

  bool Empty() const { return block_ == nullptr; }
  // The members' text, every member followed by a comma; empty where there are none.
  std::string_view Text() const;
  // Where the kept members sorting before the model's field `field` end, and where those
  // after it start: equal unless a member of that name is kept. Both are offsets in Text();
  // 0 where there are none. Throws std::out_of_range for a field past the table that the
  // members were cut by (a record's FlatMembersOf checks its fields as it compiles).
  std::size_t Before(std::size_t field) const { return Cut(2 * field); }
  std::size_t After(std::size_t field) const { return Cut(2 * field + 1); }

 private:
  friend class FlatMembersBuilder;

  std::size_t Cut(std::size_t index) const;

  // [uint32 text length][uint32 number of fields][uint32 cuts, two a field][text]
  FlatTextStorePtr store_;
  const char* block_ = nullptr;
};

// Builds a FlatMembers: members are added in ascending order of their names' bytes, each
// as its written name and value, and the cuts are found as they come.
class FlatMembersBuilder {
 public:
  // fields: the names that the record's model reads, ascending; they must outlive the
  // builder.
  FlatMembersBuilder(const std::string_view* fields, std::size_t field_count);

  // The member `name` (its bytes as JSON holds them once decoded) whose text, `"name":value`,
  // the caller appends to *Text() right after this call, followed by a comma.
  void StartMember(std::string_view name);
  std::string* Text() { return &text_; }
  // StartMember(name), then the member's text, `"name":value`, and its comma.
  void AddMember(std::string_view name, std::string_view member_text);

  // The members added, in store; the builder is empty again after. No members give an empty
  // FlatMembers and take nothing from the store.
  FlatMembers Finish(const std::shared_ptr<FlatTextStore>& store);
  // The bytes that Finish will take from the store.
  std::size_t StoreBytes() const;

 private:
  void CutUpTo(std::string_view name);

  const std::string_view* fields_;
  std::size_t field_count_;
  std::size_t next_field_ = 0;
  bool at_field_ = false;  // the member being added has the name of field next_field_ - 1
  std::vector<std::uint32_t> cuts_;
  std::string text_;
};

}  // namespace ZANT

#endif
