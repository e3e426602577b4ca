#ifndef ZANT_CORE_SERVICES_JSONTEXTWRITER_HH
#define ZANT_CORE_SERVICES_JSONTEXTWRITER_HH

#include <cstdint>
#include <string>
#include <string_view>

#include <json/value.h>

namespace ZANT {

// Appends JSON text to a string, one token or one value at a time, in the bytes that
// jsoncpp's StreamWriter gives for a document on one line (its builder's defaults with
// "indentation" ""): object members in the key order of jsoncpp's map, no spaces, doubles
// to 17 significant digits, every byte outside printable ASCII escaped. So the text of a
// document can be written from a record without building the document, to the same bytes.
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
  // As jsoncpp: "%.17g", with ".0" added to what would read as an integer ("3.0", "-0.0");
  // infinities and NaN as Python writes them, "Infinity", "-Infinity" and "NaN". The
  // same bytes in every locale.
  void WriteDouble(double value);
  // Quoted. As jsoncpp: \" \\ \b \f \n \r \t, other control bytes as \u00XX, DEL as it is,
  // every other byte from 0x80 read as UTF-8 and written as \uXXXX (two for a character
  // beyond U+FFFF), with U+FFFD for what does not decode.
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
