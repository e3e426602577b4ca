#ifndef ZANT_CORE_SERVICES_JSONWRAPPER_HH
#define ZANT_CORE_SERVICES_JSONWRAPPER_HH

#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

namespace JsonWrapper {

// Deepest nesting of arrays and objects that StringToJson accepts.
constexpr int kMaxNesting = 512;

// Parses strict JSON: no comments, no trailing text (a NUL byte included), no duplicate
// keys, numbers only as JSON's grammar writes them (no NaN or Infinity, no leading zeros,
// no "1." or "+1"), nesting at most kMaxNesting deep, strings of well-formed UTF-8 with no
// raw control characters and no unpaired surrogate escapes. Throws a
// ZANT::Exceptions::Exception whose message names the line and column of the first error.
// Safe on any thread.
Json::Value StringToJson(const std::string& text);

// Parses text as StringToJson does, but also reads the words NaN, Infinity and -Infinity
// as those doubles, and a number beyond a double's range as an infinity (the forms in
// which JsonTextWriter writes the doubles that strict JSON cannot hold). Throws as
// StringToJson does for any other fault.
Json::Value WrittenTextToJson(const std::string& text);

// A new jsoncpp reader, owned by the caller, set as strictly as jsoncpp allows: no
// comments, trailing commas, single quotes, special floats or trailing text, and no
// duplicate keys. It checks less than StringToJson does (UTF-8, the number grammar, the
// nesting limit only as a guard of its stack), and StringToJson does not use it: it is the
// reference that the tests hold StringToJson's documents against, and the benchmarks' floor.
std::unique_ptr<Json::CharReader> NewStrictJsoncppReader();

}  // namespace JsonWrapper

#endif
