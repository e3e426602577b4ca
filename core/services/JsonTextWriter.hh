#ifndef ZANT_CORE_SERVICES_JSONTEXTWRITER_HH
#define ZANT_CORE_SERVICES_JSONTEXTWRITER_HH

#include <cstdint>
#include <string>
#include <string_view>

#include <json/value.h>

namespace ZANT {

// Appends JSON text to a string, one token or one value at a time, in the bytes that
// Python's json.dumps(document, sort_keys=True, separators=(',', ':')) gives for the
// document (its default ensure_ascii=True): no spaces, doubles in their shortest form,
// every byte outside printable ASCII escaped. So our output can be compared byte for byte
// with that of a plain Python job, and the text of a document can be written from a record
// without building the document. Object members come in the key order of jsoncpp's map
// (bytes compared as unsigned), which for UTF-8 names is Python's order of code points.
//
// The caller places the commas and colons; WriteValue writes a whole subtree. Comments
// that a document built in code may carry are never written: JSON has none, and the
// framework's reader would refuse the text.
class JsonTextWriter {
 public:
  // Appends to *text, which must outlive the writer.
  explicit JsonTextWriter(std::string* text) : text_(text) {}

  void WriteNull() { text_->append("null", 4); }
  void WriteBool(bool value) {
    if (value) {
      text_->append("true", 4);
    } else {
      text_->append("false", 5);
    }
  }
  void WriteInt(std::int64_t value);
  void WriteUInt(std::uint64_t value);
  // As Python's repr(float): the fewest significant digits that read back as the same
  // double, in fixed notation with ".0" on an integral value ("100.0", "-0.0") when the
  // value is d.ddd x 10^n with n from -4 to 15 (0.0001 to below 1e16), in exponent form
  // with a signed exponent of at least two digits otherwise ("1e-05", "1e+16",
  // "1.5e+300", "5e-324"). The same bytes in every locale.
  // Infinities and NaN, which strict JSON cannot hold (only a record filled by code holds
  // them), as Python writes them: "Infinity", "-Infinity" and "NaN". The framework's strict
  // reader refuses them; its reading of its own text (WrittenTextToJson) takes them.
  void WriteDouble(double value);
  // Quoted, as Python's json with ensure_ascii: \" \\ \b \f \n \r \t, other control
  // bytes and DEL as \u00XX, every other byte from 0x80 read as UTF-8 and written as
  // \uXXXX in lowercase hex (a surrogate pair for a character beyond U+FFFF), so the text
  // is printable ASCII; '/' stays as it is. Bytes that are not UTF-8 (only a record filled
  // by code holds them; the reader refuses them) are read as leniently as jsoncpp's writer
  // reads them and written as U+FFFD.
  void WriteString(std::string_view value);
  // A member's name and the colon after it.
  void WriteKey(std::string_view name) {
    WriteString(name);
    text_->push_back(':');
  }
  // The whole value, its members and entries included.
  void WriteValue(const Json::Value& value);

  // One structural byte: '{', '}', '[', ']' or ','.
  void Put(char byte) { text_->push_back(byte); }
  // Text that is JSON already, as it is: a value or members written before.
  void PutText(std::string_view json) { text_->append(json.data(), json.size()); }

 private:
  void WriteArray(const Json::Value& array);
  void WriteObject(const Json::Value& object);
  // Writes the escape of the byte or UTF-8 sequence at `at` and returns the end of what it
  // read.
  const char* WriteEscaped(const char* at, const char* end);
  void WriteUnicodeEscape(unsigned code_unit);

  std::string* text_;
};

}  // namespace ZANT

#endif
