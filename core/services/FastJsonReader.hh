#ifndef ZANT_CORE_SERVICES_FASTJSONREADER_HH
#define ZANT_CORE_SERVICES_FASTJSONREADER_HH

#include <string>

#include <json/value.h>

#include "core/services/StrictJsonReader.hh"

namespace JsonWrapper {

// StringToJson's reading: builds, from strict JSON, with StrictJsonReader's one pass, the
// document that jsoncpp's reader would build of it, with the same value types (an integer
// that fits in 64 signed bits is an int, a larger one a uint, any number with a fraction or
// an exponent a double, read as jsoncpp reads it). It gives up exactly the texts that the
// strict reader gives up (StrictJsonReader.hh) and a duplicate name in an object, each with
// its first fault. Two things differ from jsoncpp's document, neither of which compares or
// reads differently: member names are shared, process-wide copies (jsoncpp's
// static-string keys) rather than one copy per member, and the text offsets that jsoncpp's
// reader records on each value (Json::Value::getOffsetStart/getOffsetLimit), which nothing
// here reads, are not set. tests/core/FastJsonReaderTest.cc holds it against jsoncpp's
// reader.
class FastJsonReader {
 public:
  FastJsonReader() = delete;

  // True with *document set to the document of text; false with *document null where it
  // gives the text up, and *fault, where given, set to its first fault ("Duplicate key:
  // 'name'" at the name's opening quote for a name met twice). Numbers::kWritten reads
  // text that a writer made of a record (numbers out of range are infinities there).
  static bool Parse(const std::string& text, Json::Value* document,
                    Numbers numbers = Numbers::kStrict, JsonFault* fault = nullptr);
};

}  // namespace JsonWrapper

#endif
