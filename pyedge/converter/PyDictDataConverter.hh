#ifndef ZANT_PYEDGE_CONVERTER_PYDICTDATACONVERTER_HH
#define ZANT_PYEDGE_CONVERTER_PYDICTDATACONVERTER_HH

#include "interfaces/converter/ConverterBase.hh"
#include "core/records/Data.hh"
#include "interfaces/framework/PyObjectFwd.hh"

namespace ZANT {

// A Python dict to a Data record, through its JSON text. Must run on a thread that holds
// the interpreter's lock.
class PyDictDataConverter : public ConverterBase<PyObject, Data> {
 public:
  PyDictDataConverter() : ConverterBase<PyObject, Data>("PyDictDataConverter") {}

  Data* _convert(const PyObject* dict) const override;
};

}  // namespace ZANT

#endif
