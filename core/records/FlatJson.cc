/*
 * Converts between jsoncpp values and flat text in both directions. Towards the flat form, values
 * are serialised through JsonTextWriter and end up in a store, object members passing through a
 * builder that works out their cuts. On the way back, the text is parsed through JsonWrapper into
 * a fresh value.
 */
#include "core/records/FlatJson.hh"

#include <cstring>

#include "core/services/JsonTextWriter.hh"
#include "core/services/JsonWrapper.hh"

namespace ZANT {

FlatValue FlatJsonWriter::Value(const Json::Value& value) {
  // The text goes to the scratch string first because Allocate needs its length; the string is
  // reused from one call to the next.
  scratch_.clear();
  JsonTextWriter(&scratch_).WriteValue(value);
  char* text = store_->Allocate(scratch_.size());
  std::memcpy(text, scratch_.data(), scratch_.size());
  return FlatValue(store_, std::string_view(text, scratch_.size()));
}

void FlatJsonWriter::AddMember(FlatMembersBuilder* builder, std::string_view name,
                               const Json::Value& value) {
  builder->StartMember(name);
  JsonTextWriter out(builder->Text());
  out.WriteKey(name);
  out.WriteValue(value);
  out.Put(',');
}

Json::Value FlatToJson(const FlatValue& value) {
  return JsonWrapper::WrittenTextToJson(std::string(value.Text()));
}

Json::Value FlatToJson(const FlatMembers& members) {
  if (members.Empty()) return Json::Value(Json::objectValue);
  const std::string_view text = members.Text();
  std::string object;
  object.reserve(text.size() + 1);
  object.push_back('{');
  // Six bytes of text such as "a":1, become the seven of {"a":1}, hence the size plus one reserved
  // above.
  object.append(text.data(), text.size() - 1);  // without the last member's comma
  object.push_back('}');
  return JsonWrapper::WrittenTextToJson(object);
}

// A store of a record's own is cut to the size of what it holds.
FlatValue FlatFromJson(const Json::Value& value) {
  std::string text;
  JsonTextWriter(&text).WriteValue(value);
  auto store = std::make_shared<FlatTextStore>(text.size());
  char* copy = store->Allocate(text.size());
  std::memcpy(copy, text.data(), text.size());
  return FlatValue(store, std::string_view(copy, text.size()));
}

FlatMembers FlatMembersFromJson(const Json::Value& object, const std::string_view* fields,
                                std::size_t field_count) {
  if (object.type() != Json::objectValue || object.empty()) return FlatMembers();
  FlatMembersBuilder builder(fields, field_count);
  // jsoncpp iterates an object's members in ascending byte order of their names, which the
  // builder's cuts depend on.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    FlatJsonWriter::AddMember(&builder,
                              std::string_view(name, static_cast<std::size_t>(end - name)), *it);
  }
  return builder.Finish(std::make_shared<FlatTextStore>(builder.StoreBytes()));
}

}  // namespace ZANT
