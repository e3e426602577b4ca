#ifndef ZANT_INTERFACES_CONVERTER_ICONVERTER_HH
#define ZANT_INTERFACES_CONVERTER_ICONVERTER_HH

namespace ZANT {

// The contract of every converter: a pointer to a source object in, a new target object,
// owned by the caller, out.
template <class In, class Out>
class IConverter {
 public:
  virtual ~IConverter() {}

  // The same result, or the same error, as convert(input).
  virtual Out* operator()(const In* input) const = 0;

  // A new Out made from input, owned by the caller; input is left as it is. A null input
  // is refused with an exception.
  virtual Out* convert(const In* input) const = 0;
};

}  // namespace ZANT

#endif
