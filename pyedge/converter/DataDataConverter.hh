#ifndef ZANT_PYEDGE_CONVERTER_DATADATACONVERTER_HH
#define ZANT_PYEDGE_CONVERTER_DATADATACONVERTER_HH

#include "interfaces/converter/ConverterBase.hh"
#include "core/records/Data.hh"

namespace ZANT {

// A deep, independent copy of a Data record.
class DataDataConverter : public ConverterBase<Data, Data> {
 public:
  DataDataConverter() : ConverterBase<Data, Data>("DataDataConverter") {}

  Data* _convert(const Data* data) const override { return new Data(*data); }
};

}  // namespace ZANT

#endif
