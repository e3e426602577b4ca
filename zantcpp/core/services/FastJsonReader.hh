#ifndef ZANT_CORE_SERVICES_FASTJSONREADER_HH
#define ZANT_CORE_SERVICES_FASTJSONREADER_HH

#include <string>

#include <json/value.h>

namespace JsonWrapper {

// The quick road of StringToJson: builds, from well-formed strict JSON, the very document
// that jsoncpp's reader (set as StringToJson sets it) builds, with the same value types
// (an integer that fits in 64 signed bits is an int, a larger one a uint, one beyond 64
// bits or any number with a fraction or an exponent a double, read as jsoncpp reads it).
// It only ever accepts less than jsoncpp does: wherever the text is not plainly well
// formed (an error of any kind, a duplicate key, a NUL byte, a number that jsoncpp reads
// more laxly than JSON allows, nesting past kMaxNesting) it gives up, and StringToJson
// hands the text to jsoncpp's reader, whose verdict and messages stand. Two things differ
// inside the document, neither of which compares or reads differently: member names are
// shared, process-wide copies (jsoncpp's static-string keys) rather than one copy per
// member, and the text offsets that jsoncpp's reader records on each value
// (Json::Value::getOffsetStart/getOffsetLimit), which nothing here reads, are not set.
class FastJsonReader {
 public:
  FastJsonReader() = delete;

  // Called by StringToJson before jsoncpp's reader. True with *document set to the
  // document of text; false with *document null where it gives the text up.
  static bool Parse(const std::string& text, Json::Value* document);
};

}  // namespace JsonWrapper

#endif
