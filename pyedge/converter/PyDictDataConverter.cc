#include "converter/PyDictDataConverter.hh"

#include <memory>
#include <string>

#include "converter/PyDictStringConverter.hh"
#include "converter/StringDataConverter.hh"

namespace ZANT {

Data* PyDictDataConverter::_convert(const PyObject* dict) const {
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(dict));
  return StringDataConverter().convert(text.get());
}

}  // namespace ZANT
