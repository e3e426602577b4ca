/*
 * Turns JSON text into a jsoncpp document, or throws a recoverable exception that places the first
 * fault. Both parsing functions go through FastJsonReader::Parse and differ only in the Numbers
 * mode; on failure, Refuse has LineAndColumn turn the fault's byte offset into a position. The
 * jsoncpp reader is configured apart from that path.
 */
#include "core/services/JsonWrapper.hh"

#include <memory>

#include <json/reader.h>

#include "core/services/Exception.hh"
#include "core/services/FastJsonReader.hh"
#include "core/services/StrictJsonReader.hh"

namespace JsonWrapper {

namespace {

const char kLocation[] = "JsonWrapper::StringToJson";

// "Line 3, Column 7", counted as jsoncpp counts them.
std::string LineAndColumn(const std::string& text, size_t offset) {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  // Columns count bytes, so a two-byte UTF-8 character moves the column by two.
  return "Line " + std::to_string(line) + ", Column " + std::to_string(offset - line_start + 1);
}

// The refusal of text, at its first fault.
[[noreturn]] void Refuse(const std::string& text, const JsonFault& fault) {
  throw ZANT::Exceptions::Exception(
      ZANT::Exceptions::kRecoverable,
      "Failed to parse JSON: " + LineAndColumn(text, fault.offset) + ": " + fault.problem,
      kLocation);
}

}  // namespace

std::unique_ptr<Json::CharReader> NewStrictJsoncppReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  // Lets a bare number or string be the whole document.
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  // It counts values rather than levels: this only guards its stack.
  builder["stackLimit"] = kMaxNesting + 1;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

Json::Value StringToJson(const std::string& text) {
  Json::Value document;
  JsonFault fault;
  if (!FastJsonReader::Parse(text, &document, Numbers::kStrict, &fault)) Refuse(text, fault);
  return document;
}

Json::Value WrittenTextToJson(const std::string& text) {
  Json::Value document;
  JsonFault fault;
  // Refuse never returns, so the document is handed back only after a successful parse.
  if (!FastJsonReader::Parse(text, &document, Numbers::kWritten, &fault)) Refuse(text, fault);
  return document;
}

}  // namespace JsonWrapper
