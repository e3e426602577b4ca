#ifndef ZANT_PYEDGE_CONVERTER_CONVERTERFACTORY_HH
#define ZANT_PYEDGE_CONVERTER_CONVERTERFACTORY_HH

#include <memory>
#include <string>
#include <type_traits>

#include <json/value.h>

#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "interfaces/framework/PyObjectFwd.hh"
#include "pyedge/converter/DataDataConverter.hh"
#include "pyedge/converter/DisallowedConverter.hh"
#include "pyedge/converter/PyDictDataConverter.hh"
#include "pyedge/converter/StringDataConverter.hh"

namespace ZANT {

// Which converter does the work for a (source, target) pair. Only the pairs below exist;
// asking for any other fails when the program is built.
template <class In, class Out>
struct ConverterFor {
  static_assert(!std::is_same<In, In>::value,
                "ConverterFactory has no converter for this (source, target) pair");
};

template <> struct ConverterFor<PyObject, Data> { using type = PyDictDataConverter; };
template <> struct ConverterFor<std::string, Data> { using type = StringDataConverter; };
template <> struct ConverterFor<Json::Value, Data> { using type = JsonCppSpillConverter; };
template <> struct ConverterFor<Data, Data> { using type = DataDataConverter; };
template <> struct ConverterFor<JobHeaderData, Data> {
  using type = DisallowedConverter<JobHeaderData, Data>;
};
template <> struct ConverterFor<JobFooterData, Data> {
  using type = DisallowedConverter<JobFooterData, Data>;
};
template <> struct ConverterFor<RunHeaderData, Data> {
  using type = DisallowedConverter<RunHeaderData, Data>;
};
template <> struct ConverterFor<RunFooterData, Data> {
  using type = DisallowedConverter<RunFooterData, Data>;
};
template <> struct ConverterFor<ImageData, Data> {
  using type = DisallowedConverter<ImageData, Data>;
};
template <> struct ConverterFor<Data, Json::Value> { using type = CppJsonSpillConverter; };

// Turns one representation of event data into another without naming a converter class.
// Stateless: each call makes its converter, runs it once and destroys it.
class ConverterFactory {
 public:
  // Returns a new Out owned by the caller; the input stays the caller's, untouched, on
  // every path.
  template <class In, class Out>
  Out* convert(In* input) const {
    using Converter = typename ConverterFor<In, Out>::type;
    const std::unique_ptr<const IConverter<In, Out>> converter(new Converter());
    return converter->convert(input);
  }

  // For an input that its owner drops right after: the same result, or the same error, as
  // convert. Where the pair's converter can read by moving from its input, it may, and the
  // input is then left valid but of no further use.
  template <class In, class Out>
  Out* convert_moving(In* input) const {
    return convert<In, Out>(input);
  }
};

template <>
inline Data* ConverterFactory::convert_moving<Json::Value, Data>(Json::Value* input) const {
  const std::unique_ptr<const JsonCppSpillConverter> converter(new JsonCppSpillConverter());
  return converter->convert_moving(input);
}

}  // namespace ZANT

#endif
