#ifndef ZANT_PYEDGE_CONVERTER_PYDICTSTRINGCONVERTER_HH
#define ZANT_PYEDGE_CONVERTER_PYDICTSTRINGCONVERTER_HH

#include <string>

#include "interfaces/converter/ConverterBase.hh"
#include "interfaces/framework/PyObjectFwd.hh"

namespace ZANT {

// A Python dict to its JSON text, as the interpreter's json.dumps writes it. Must run on
// a thread that holds the interpreter's lock.
class PyDictStringConverter : public ConverterBase<PyObject, std::string> {
 public:
  PyDictStringConverter() : ConverterBase<PyObject, std::string>("PyDictStringConverter") {}

  std::string* _convert(const PyObject* dict) const override;
};

}  // namespace ZANT

#endif
