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

// The document of text that the framework's own writer made (JsonTextWriter, the records'
// flat text): as StringToJson, but the NaN and infinities that the writer writes as Python
// does are read.
Json::Value WrittenTextToJson(const std::string& text);

// A new jsoncpp reader set as strictly as jsoncpp allows, as StringToJson uses it for the
// text its quicker reader hands back. Also the reference that tests and benchmarks compare
// with.
std::unique_ptr<Json::CharReader> NewStrictJsoncppReader();

}  // namespace JsonWrapper

#endif
