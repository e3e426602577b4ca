#ifndef ZANT_CORE_RECORDS_FLATJSON_HH
#define ZANT_CORE_RECORDS_FLATJSON_HH

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <json/value.h>

#include "core/records/FlatText.hh"

namespace ZANT {

// Between jsoncpp values and the records' flat text: values written into one store, as the
// text writer writes them (JsonTextWriter), and flat text read back into a new value.
class FlatJsonWriter {
 public:
  // Writes into store, which one writer fills at a time.
  explicit FlatJsonWriter(std::shared_ptr<FlatTextStore> store) : store_(std::move(store)) {}

  // The text of value, in the store.
  FlatValue Value(const Json::Value& value);
  // Adds the member name: value to builder (members come in the order of their names).
  static void AddMember(FlatMembersBuilder* builder, std::string_view name,
                        const Json::Value& value);
  const std::shared_ptr<FlatTextStore>& Store() const { return store_; }

 private:
  std::shared_ptr<FlatTextStore> store_;
  std::string scratch_;
};

// The value that text holds, as a new jsoncpp value; the flat text of records is always
// well-formed JSON.
Json::Value FlatToJson(const FlatValue& value);
// The kept members as a new object.
Json::Value FlatToJson(const FlatMembers& members);

// A record's content or kept members given by code: in a store of their own. Anything but
// an object gives no members.
FlatValue FlatFromJson(const Json::Value& value);
FlatMembers FlatMembersFromJson(const Json::Value& object, const std::string_view* fields,
                                std::size_t field_count);
template <std::size_t N>
FlatMembers FlatMembersFromJson(const Json::Value& object, const std::string_view (&fields)[N]) {
  return FlatMembersFromJson(object, fields, N);
}

}  // namespace ZANT

#endif
