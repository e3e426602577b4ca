#ifndef ZANT_CORE_SPILLJSON_JSONCPPSPILLCONVERTER_HH
#define ZANT_CORE_SPILLJSON_JSONCPPSPILLCONVERTER_HH

#include <json/value.h>

#include "core/records/Data.hh"
#include "interfaces/converter/ConverterBase.hh"

namespace ZANT {

// Document to record: a Data record read from the JSON document of its spill
// (docs/data-format.md). Members the model does not know are kept on the records, as their
// text in one store for the spill (FlatText.hh), and written back by CppJsonSpillConverter
// and SpillJsonWriter; a known member of the wrong type is refused with an
// Exceptions::Exception whose message names the member's path.
class JsonCppSpillConverter : public ConverterBase<Json::Value, Data> {
 public:
  JsonCppSpillConverter() : ConverterBase<Json::Value, Data>("JsonCppConverter") {}

  // The conversion of a non-null document: a new Data, owned by the caller, holding a new
  // Spill.
  Data* _convert(const Json::Value* document) const override;

  // For a document that its owner drops afterwards: the same Data, or the same error, as
  // convert(document). The records keep the members they do not read as text written from
  // the document, so nothing is moved and the document is left as it was; callers may
  // still treat it as used up. A null document is refused as convert does.
  Data* convert_moving(Json::Value* document) const;
};

}  // namespace ZANT

#endif
