#ifndef ZANT_CORE_SERVICES_STRICTJSONREADER_HH
#define ZANT_CORE_SERVICES_STRICTJSONREADER_HH

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace JsonWrapper {

// A number of JSON text as the framework reads it (as jsoncpp's reader decodes it): digits
// alone, after an optional minus, that fit in 64 bits give an int (or a uint, for a positive
// one past the int range); a number with a fraction or an exponent is a double, read with
// the C locale's strtod.
struct JsonNumber {
  enum Kind { kInt, kUInt, kDouble };
  Kind kind = kInt;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double double_value = 0;
};

// What to read beyond strict JSON.
enum class Numbers {
  kStrict,   // a double out of range, NaN and Infinity give the text up, as StringToJson
             // refuses them
  kWritten,  // NaN, Infinity and -Infinity are read too, as the framework's writer
             // writes them (JsonTextWriter)
};

// Decodes the number text, which the reader has found well formed. False for an integer
// that 64 bits cannot hold, which StringToJson refuses, and, kStrict, for a double out of
// range. kWritten also decodes "NaN", "Infinity" and "-Infinity".
bool DecodeJsonNumber(std::string_view text, Numbers numbers, JsonNumber* number);

// Where the strict reader hands the events of the text. Returning false stops the reading,
// which then gives the text up. Strings and names are well-formed UTF-8, decoded; they last
// until the reading ends.
class StrictJsonSink {
 public:
  virtual ~StrictJsonSink() {}
  virtual bool Null() = 0;
  virtual bool Bool(bool value) = 0;
  virtual bool Number(const JsonNumber& number, std::string_view text) = 0;
  virtual bool String(std::string_view value) = 0;
  virtual bool StartObject() = 0;
  // A duplicate name is the sink's to find.
  virtual bool Key(std::string_view name) = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
};

// The first fault of a text that the strict reader gives up: the byte where it starts and,
// in the words of the framework's parse messages, what it is ("Missing ',' or ']' in array
// declaration", "invalid UTF-8 in a string (byte 0xff)"). The problem is empty where the
// sink stopped the reading: the offset is then that of the event's first byte (a name's
// opening quote), and the fault is the sink's to name.
struct JsonFault {
  std::size_t offset = 0;
  std::string problem;
};

// The framework's one reader of JSON text: it decides what is accepted and names the first
// fault of what is not. One pass (RapidJSON's) hands every event to a sink, and gives up
// (false) at the first fault: an error of the grammar (comments, trailing commas, NaN,
// Infinity, numbers outside -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, anything after
// the root value), a NUL byte, a string or name that is not well-formed UTF-8 once decoded
// (a raw control character or an unpaired surrogate escape included), an integer past 64
// bits, a number out of range (Numbers), nesting past kMaxNesting, or a sink that stops it.
// A number in range that RapidJSON refuses for its exponent ("0e400", "0.001e310") is read
// in a second pass, which hands the sink only the events that the first did not. Where
// given, *fault is set to the first fault of a text it gives up, named from where the pass
// stopped: what is looked at again is the token there (the string from its opening quote,
// the number or word around it) and, for a fault of the structure, the brackets of the
// whole text, counted, as brackets nested past kMaxNesting are named before a fault of the
// structure that comes earlier ("[{{{...": a text that deep is refused for its depth).
// Safe on any thread.
class StrictJsonReader {
 public:
  StrictJsonReader() = delete;

  static bool Read(const std::string& text, StrictJsonSink* sink,
                   Numbers numbers = Numbers::kStrict, JsonFault* fault = nullptr) {
    return Read(text.data(), text.size(), sink, numbers, fault);
  }
  static bool Read(const char* text, std::size_t size, StrictJsonSink* sink,
                   Numbers numbers = Numbers::kStrict, JsonFault* fault = nullptr);
};

}  // namespace JsonWrapper

#endif
