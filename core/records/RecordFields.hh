#ifndef ZANT_CORE_RECORDS_RECORDFIELDS_HH
#define ZANT_CORE_RECORDS_RECORDFIELDS_HH

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ZANT {

// The members that the model reads itself, for each record of a spill's JSON form
// (docs/data-format.md): RecordTable<Record>, beside the record's class, lists them once,
// each as its name, the kind of value it holds and the record's accessors for it. The text
// reader, both document converters and the writer take their members from it, so a new
// member is a line of its record's table. A member's field is its index in the table,
// which lists the members in the order of their names' bytes, the order in which they are
// written (NamesInByteOrder checks it). A record's table:
//
//   template <>
//   struct RecordTable<Record> {
//     static constexpr auto kMembers = std::make_tuple(IntMember<...>{"name"}, ...);
//     static constexpr auto kNames = NamesInByteOrder(kMembers);
//   };
template <class Record>
struct RecordTable;

// The kinds of member, each with the record's getter and setter. Get is a const member
// function; each kind says what it returns and what Set takes.

// An int, read from an integer that fits one. Written where Has says the record holds one,
// or always where no Has is given.
template <auto Get, auto Set, auto Has = nullptr>
struct IntMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// A string (std::string), always written.
template <auto Get, auto Set>
struct StringMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// A JSON object held as a Json::Value (the errors recorded on a spill): written where it is
// not null. The text reader leaves it to the text road.
template <auto Get, auto Set>
struct JsonMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// A record of its own, owned by a pointer (Get returns it, null where there is none; Set
// takes ownership): an object, or null, which is kept as it came.
template <auto Get, auto Set>
struct RecordMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// A list of records owned by pointers (Get returns a const std::vector<Record*>&, Set takes
// one by value): an array of objects and nulls. An empty one is kept as it came, the model
// not telling none from empty, so the list is written where it has entries.
template <auto Get, auto Set>
struct RecordListMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// A list of records held by value (Get returns a const std::vector<Record>&, Set takes one
// by value): an array of objects; an empty one is kept as it came.
template <auto Get, auto Set>
struct ValueListMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// A list of records that may itself be missing (Get returns a std::vector<Record*>*, null
// where there is none; Set takes ownership of the list and its records): an array of
// objects, or null, which is kept as it came. The text reader leaves an array to the text
// road.
template <auto Get, auto Set>
struct OwnedListMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// An opaque record (OpaqueRecord.hh), owned by a pointer: an object, held as its text, or
// null, which is kept as it came.
template <auto Get, auto Set>
struct ContentMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

// A list of opaque records (Get returns a std::vector<Record*>*, null where there is none;
// Set takes ownership): an array of any values, each held as its text, or null, which is
// kept as it came.
template <auto Get, auto Set>
struct ContentListMember {
  static constexpr auto kGet = Get;
  std::string_view name;
};

namespace record_fields_detail {

template <class Members, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> NamesOf(const Members& members,
                                                             std::index_sequence<I...>) {
  return {std::get<I>(members).name...};
}

template <class Getter>
struct GetterOf;
template <class Record, class Got>
struct GetterOf<Got (Record::*)() const> {
  using Class = Record;
  using Result = Got;
};

template <class A, class B>
constexpr bool SameGetter(A a, B b) {
  if constexpr (std::is_same_v<A, B>) {
    return a == b;
  } else {
    return false;
  }
}

// Each name compared as a constant, which the compiler compares in place.
template <class Record, std::size_t... I>
constexpr std::size_t FindIn(std::string_view name, std::index_sequence<I...>) {
  std::size_t field = sizeof...(I);
  ((std::get<I>(RecordTable<Record>::kNames) == name ? (field = I, true) : false) || ...);
  return field;
}

template <class Members, class Visit, std::size_t... I>
void ForEach(const Members& members, Visit&& visit, std::index_sequence<I...>) {
  (visit(std::integral_constant<std::size_t, I>(), std::get<I>(members)), ...);
}

template <class Members, class Visit, std::size_t... I>
bool VisitAt(const Members& members, std::size_t field, Visit&& visit, std::index_sequence<I...>) {
  bool result = false;
  ((field == I ? (result = visit(std::get<I>(members)), true) : false) || ...);
  return result;
}

}  // namespace record_fields_detail

// The names of a table's members (its kMembers), in its order, which must be that of the
// names' bytes: a table out of order does not compile.
template <class... Members>
constexpr std::array<std::string_view, sizeof...(Members)> NamesInByteOrder(
    const std::tuple<Members...>& members) {
  const auto names = record_fields_detail::NamesOf(members, std::index_sequence_for<Members...>());
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (!(names[i - 1] < names[i])) {
      throw "the members of a record's table are listed in the order of their names' bytes";
    }
  }
  return names;
}

// The record whose getter Get is; what the getter gives, bare of pointer, reference and
// const (the record or the list held); and a list's records.
template <auto Get>
using RecordOf = typename record_fields_detail::GetterOf<decltype(Get)>::Class;
template <auto Get>
using Held = std::remove_cv_t<std::remove_pointer_t<
    std::remove_reference_t<typename record_fields_detail::GetterOf<decltype(Get)>::Result>>>;
template <auto Get>
using HeldEntry = std::remove_pointer_t<typename Held<Get>::value_type>;

// The field of the member of Record named name, or the number of its members where the
// model reads no member of that name.
template <class Record>
constexpr std::size_t FindField(std::string_view name) {
  return record_fields_detail::FindIn<Record>(
      name, std::make_index_sequence<RecordTable<Record>::kNames.size()>());
}

// The name of the member whose getter is Get, from its record's table: for code that
// reaches a member of the JSON form other than through the records.
template <auto Get>
constexpr std::string_view MemberName() {
  using Record = RecordOf<Get>;
  std::string_view name;
  std::apply(
      [&name](const auto&... members) {
        ((record_fields_detail::SameGetter(members.kGet, Get) ? (name = members.name, 0) : 0), ...);
      },
      RecordTable<Record>::kMembers);
  return name;
}

template <class Record>
constexpr std::size_t FieldCount() {
  return RecordTable<Record>::kNames.size();
}

// visit(std::integral_constant<std::size_t, field>, member) for each member of Record's
// table, in its order.
template <class Record, class Visit>
void ForEachMember(Visit&& visit) {
  constexpr auto& members = RecordTable<Record>::kMembers;
  record_fields_detail::ForEach(
      members, visit,
      std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(members)>>>());
}

// visit(member) for the member of Record's table at field, and what it returns; false for
// a field out of the table.
template <class Record, class Visit>
bool VisitMember(std::size_t field, Visit&& visit) {
  constexpr auto& members = RecordTable<Record>::kMembers;
  return record_fields_detail::VisitAt(
      members, field, visit,
      std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(members)>>>());
}

}  // namespace ZANT

#endif
