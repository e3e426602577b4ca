#ifndef ZANT_CONVERTER_ICONVERTER_HH
#define ZANT_CONVERTER_ICONVERTER_HH

namespace ZANT {

// The contract of every converter: a pointer to a source object in, a new target object,
// owned by the caller, out.
template <class In, class Out>
class IConverter {
 public:
  virtual ~IConverter() {}

  // Same as convert(); for callers that hold the converter as a function object.
  virtual Out* operator()(const In* input) const = 0;

  // Called by the factory and by chaining converters.
  virtual Out* convert(const In* input) const = 0;
};

}  // namespace ZANT

#endif
