#ifndef ZANT_CORE_CONVERTERS_JSONCPPSPILLCONVERTER_HH
#define ZANT_CORE_CONVERTERS_JSONCPPSPILLCONVERTER_HH

#include <json/value.h>

#include "interfaces/converter/ConverterBase.hh"
#include "core/records/Data.hh"

namespace ZANT {

// Reads a Data record from the JSON document of its spill (docs/data-format.md). Members
// the model does not know are kept on the records and written back by
// CppJsonSpillConverter; a known member of the wrong type is refused with an
// Exceptions::Exception whose message names the member's path.
class JsonCppSpillConverter : public ConverterBase<Json::Value, Data> {
 public:
  JsonCppSpillConverter() : ConverterBase<Json::Value, Data>("JsonCppConverter") {}

  // The conversion of a non-null document: a new Data, owned by the caller, holding a new
  // Spill.
  Data* _convert(const Json::Value* document) const override;

  // For a document that its owner drops afterwards: the same Data, or the same error, as
  // convert(document), but made by moving the document's members into the records rather
  // than copying them. The document is used up: what is left of it is valid but of no
  // further use. A null document is refused as convert does.
  Data* convert_moving(Json::Value* document) const;
};

}  // namespace ZANT

#endif
