#ifndef ZANT_INTERFACES_CONVERTER_CONVERTERBASE_HH
#define ZANT_INTERFACES_CONVERTER_CONVERTERBASE_HH

#include <string>

#include "interfaces/converter/IConverter.hh"
#include "interfaces/framework/NullInputException.hh"

namespace ZANT {

// Fixes the calling contract of every converter: a null input is refused with an error
// naming the converter; anything else goes to the concrete converter's _convert.
template <class In, class Out>
class ConverterBase : public IConverter<In, Out> {
 public:
  explicit ConverterBase(const std::string& name) : _name(name) {}
  ~ConverterBase() override {}

  Out* operator()(const In* input) const override { return convert(input); }

  Out* convert(const In* input) const override {
    if (input == nullptr) throw NullInputException(_name);
    return _convert(input);
  }

  // The conversion proper; input is never null here, convert() having refused that.
  virtual Out* _convert(const In* input) const = 0;

 protected:
  std::string _name;
};

}  // namespace ZANT

#endif
