/*
 * Puts the value JsonWrapper parses from the text into a new heap document.
 */
#include "pyedge/converter/StringJsonConverter.hh"

#include "core/services/JsonWrapper.hh"

namespace ZANT {

Json::Value* StringJsonConverter::_convert(const std::string* text) const {
  return new Json::Value(JsonWrapper::StringToJson(*text));
}

}  // namespace ZANT
