/*
 * Builds the two shared empty values once, on first use; each later call only adds a reference to
 * them.
 */
#include "core/records/SharedJson.hh"

namespace ZANT {

SharedJson SharedJson::EmptyObject() {
  static const std::shared_ptr<const Json::Value> empty =
      std::make_shared<const Json::Value>(Json::objectValue);
  return SharedJson(empty);
}

SharedJson SharedJson::Null() {
  static const std::shared_ptr<const Json::Value> null = std::make_shared<const Json::Value>();
  return SharedJson(null);
}

}  // namespace ZANT
