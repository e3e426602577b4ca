/*
 * Chains two converters: the dict becomes JSON text, held here just until the second has built the
 * record from it.
 */
#include "pyedge/converter/PyDictDataConverter.hh"

#include <memory>
#include <string>

#include "pyedge/converter/PyDictStringConverter.hh"
#include "pyedge/converter/StringDataConverter.hh"

namespace ZANT {

Data* PyDictDataConverter::_convert(const PyObject* dict) const {
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(dict));
  return StringDataConverter().convert(text.get());
}

}  // namespace ZANT
