#include "pyedge/converter/StringDataConverter.hh"

#include <memory>

#include "core/spilljson/JsonCppSpillConverter.hh"
#include "pyedge/converter/StringJsonConverter.hh"

namespace ZANT {

Data* StringDataConverter::_convert(const std::string* text) const {
  std::unique_ptr<Json::Value> document(StringJsonConverter().convert(text));
  // The document is ours and goes when this returns.
  return JsonCppSpillConverter().convert_moving(document.get());
}

}  // namespace ZANT
