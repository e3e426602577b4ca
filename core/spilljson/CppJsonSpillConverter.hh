#ifndef ZANT_CORE_SPILLJSON_CPPJSONSPILLCONVERTER_HH
#define ZANT_CORE_SPILLJSON_CPPJSONSPILLCONVERTER_HH

#include <json/value.h>

#include "core/records/Data.hh"
#include "interfaces/converter/ConverterBase.hh"

namespace ZANT {

// Record to document: a Data record's spill as its JSON document (docs/data-format.md).
// The members the
// records kept as they came, merged with the model's own members, which win over a kept one
// of the same name. The document is that of the spill's text (SpillJsonWriter).
class CppJsonSpillConverter : public ConverterBase<Data, Json::Value> {
 public:
  CppJsonSpillConverter() : ConverterBase<Data, Json::Value>("CppJsonSpillConverter") {}

  // The conversion of a non-null record: a new document, owned by the caller. Throws an
  // Exceptions::Exception for a Data without a spill.
  Json::Value* _convert(const Data* data) const override;
};

}  // namespace ZANT

#endif
