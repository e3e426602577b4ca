#ifndef ZANT_PYEDGE_CONVERTER_DISALLOWEDCONVERTER_HH
#define ZANT_PYEDGE_CONVERTER_DISALLOWEDCONVERTER_HH

#include "interfaces/converter/ConverterBase.hh"
#include "core/services/Exception.hh"

namespace ZANT {

// The converter of a pair that the framework refuses to convert: every non-null input is
// an error.
template <class In, class Out>
class DisallowedConverter : public ConverterBase<In, Out> {
 public:
  DisallowedConverter() : ConverterBase<In, Out>("DisallowedConverter") {}

  Out* _convert(const In* /*input*/) const override {
    throw Exceptions::Exception(Exceptions::kRecoverable,
                                "Attempt to make disallowed conversion between types",
                                "DisallowedConverter::convert");
  }
};

}  // namespace ZANT

#endif
