#ifndef ZANT_CORE_SERVICES_FASTJSONREADER_HH
#define ZANT_CORE_SERVICES_FASTJSONREADER_HH

#include <string>

#include <json/value.h>

#include "core/services/StrictJsonReader.hh"

namespace JsonWrapper {

// The quick road of StringToJson: builds, from well-formed strict JSON, the very document
// that jsoncpp's reader (set as StringToJson sets it) builds, with the same value types
// (an integer that fits in 64 signed bits is an int, a larger one a uint, any number with
// a fraction or an exponent a double, read as jsoncpp reads it). It accepts exactly the
// text that StringToJson accepts, or less: wherever the text is not plainly well formed
// (an error of any kind, a fault that StringToJson's lexical checks find, such as a
// string that is not UTF-8, an unpaired surrogate or an integer beyond 64 bits, a
// duplicate key, a NUL byte, nesting past kMaxNesting) it gives up, and StringToJson
// looks for the fault and reports it, its lexical checks first, then jsoncpp's reader. Two things differ
// inside the document, neither of which compares or reads differently: member names are
// shared, process-wide copies (jsoncpp's static-string keys) rather than one copy per
// member, and the text offsets that jsoncpp's reader records on each value
// (Json::Value::getOffsetStart/getOffsetLimit), which nothing here reads, are not set.
class FastJsonReader {
 public:
  FastJsonReader() = delete;

  // True with *document set to the document of text; false with *document null where it
  // gives the text up. Numbers::kWritten reads text that a writer made of a record
  // (numbers out of range are infinities there).
  static bool Parse(const std::string& text, Json::Value* document,
                    Numbers numbers = Numbers::kStrict);
};

}  // namespace JsonWrapper

#endif
