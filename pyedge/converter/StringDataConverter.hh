#ifndef ZANT_PYEDGE_CONVERTER_STRINGDATACONVERTER_HH
#define ZANT_PYEDGE_CONVERTER_STRINGDATACONVERTER_HH

#include <string>

#include "interfaces/converter/ConverterBase.hh"
#include "core/records/Data.hh"

namespace ZANT {

// JSON text to a Data record, through a JSON document.
class StringDataConverter : public ConverterBase<std::string, Data> {
 public:
  StringDataConverter() : ConverterBase<std::string, Data>("StringDataConverter") {}

  Data* _convert(const std::string* text) const override;
};

}  // namespace ZANT

#endif
