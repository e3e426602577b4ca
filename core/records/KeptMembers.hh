#ifndef ZANT_CORE_RECORDS_KEPTMEMBERS_HH
#define ZANT_CORE_RECORDS_KEPTMEMBERS_HH

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <json/value.h>

#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/RecordFields.hh"

namespace ZANT {

template <class Record>
class KeptMembersBuilder;

// The kept members (FlatMembers) of a record of type Record, cut by the fields of its own
// table: made only by Record's builder or from a value, so they cannot be read with
// another record's table, and a field past the table does not compile.
template <class Record>
class FlatMembersOf {
 public:
  FlatMembersOf() {}

  // Anything but an object gives no members.
  static FlatMembersOf FromJson(const Json::Value& object) {
    const auto& names = RecordTable<Record>::kNames;
    return FlatMembersOf(FlatMembersFromJson(object, names.data(), names.size()));
  }

  bool Empty() const { return members_.Empty(); }
  std::string_view Text() const { return members_.Text(); }
  // FlatMembers::Before and After, for the field Field of Record's table.
  template <std::size_t Field>
  std::size_t Before() const {
    static_assert(Field < FieldCount<Record>(), "a field of the record's table");
    return members_.Before(Field);
  }
  template <std::size_t Field>
  std::size_t After() const {
    static_assert(Field < FieldCount<Record>(), "a field of the record's table");
    return members_.After(Field);
  }
  // The members as a new object.
  Json::Value ToJson() const { return FlatToJson(members_); }

 private:
  friend class KeptMembersBuilder<Record>;

  explicit FlatMembersOf(FlatMembers members) : members_(std::move(members)) {}

  FlatMembers members_;
};

// A FlatMembersBuilder over Record's table.
template <class Record>
class KeptMembersBuilder {
 public:
  KeptMembersBuilder()
      : builder_(RecordTable<Record>::kNames.data(), RecordTable<Record>::kNames.size()) {}

  void StartMember(std::string_view name) { builder_.StartMember(name); }
  std::string* Text() { return builder_.Text(); }
  // The builder itself, for what adds members to one (FlatJsonWriter::AddMember).
  FlatMembersBuilder* Members() { return &builder_; }

  FlatMembersOf<Record> Finish(const std::shared_ptr<FlatTextStore>& store) {
    return FlatMembersOf<Record>(builder_.Finish(store));
  }

 private:
  FlatMembersBuilder builder_;
};

// The members of a record's JSON object that the model does not read, and known ones that
// came null or empty, written back as they came: the accessors that every record of the
// form has, for Record (the class deriving from this) and its table.
template <class Record>
class KeptMembers {
 public:
  // A new object made from the flat text each time it is asked for: keep it rather than ask
  // again.
  Json::Value GetOtherMembers() const { return _other_members.ToJson(); }
  // Anything but an object sets no members.
  void SetOtherMembers(const Json::Value& members) {
    _other_members = FlatMembersOf<Record>::FromJson(members);
  }
  // The same members as they are held, for the readers and writers of the JSON form.
  const FlatMembersOf<Record>& GetFlatOtherMembers() const { return _other_members; }
  void SetFlatOtherMembers(FlatMembersOf<Record> members) { _other_members = std::move(members); }

 protected:
  KeptMembers() {}
  ~KeptMembers() = default;
  void SwapOtherMembers(KeptMembers* other) { std::swap(_other_members, other->_other_members); }

 private:
  FlatMembersOf<Record> _other_members;
};

}  // namespace ZANT

#endif
