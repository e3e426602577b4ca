#include "core/services/JsonWrapper.hh"

#include <memory>
#include <sstream>

#include <json/reader.h>

#include "core/services/Exception.hh"

namespace JsonWrapper {

namespace {

const char kLocation[] = "JsonWrapper::StringToJson";

std::unique_ptr<Json::CharReader> MakeStrictReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  // FindLexicalError enforces kMaxNesting; this only guards the reader's stack.
  builder["stackLimit"] = kMaxNesting + 1;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// jsoncpp reports "* Line 1, Column 2\n  Syntax error: ...\n" per error; this makes one
// line of it: "Line 1, Column 2: Syntax error: ...".
std::string OneLine(const std::string& report) {
  std::istringstream lines(report);
  std::string line, result;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t*");
    if (start == std::string::npos) continue;
    const bool new_entry = line.compare(0, 2, "* ") == 0;
    if (!result.empty()) result += new_entry ? "; " : ": ";
    result += line.substr(start);
  }
  return result;
}

// jsoncpp, though set strict, skips a comment that follows an object member's value, and
// its stackLimit counts values rather than levels (a scalar inside kMaxNesting arrays is
// refused, empty arrays one level deeper are not). One pass over the text, outside strings,
// finds the first comment or the first level past kMaxNesting; every other fault is left
// to the reader.
struct LexicalError {
  size_t offset;  // npos when there is none
  std::string problem;
};

std::string TooDeep() {
  return "nesting deeper than " + std::to_string(kMaxNesting) + " levels";
}

LexicalError FindLexicalError(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return {i, TooDeep()};
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '/') {
      return {i, "comments are not allowed"};
    }
  }
  return {std::string::npos, std::string()};
}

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
  return "Line " + std::to_string(line) + ", Column " + std::to_string(offset - line_start + 1);
}

}  // namespace

Json::Value StringToJson(const std::string& text) {
  // The reader keeps no state between parses, so one serves every call.
  static const std::unique_ptr<Json::CharReader> reader = MakeStrictReader();
  const LexicalError lexical = FindLexicalError(text);
  if (lexical.offset != std::string::npos) {
    throw ZANT::Exceptions::Exception(
        ZANT::Exceptions::kRecoverable,
        "Failed to parse JSON: " + LineAndColumn(text, lexical.offset) + ": " + lexical.problem,
        kLocation);
  }
  Json::Value document;
  std::string report;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &document, &report);
  } catch (const std::exception&) {
    // jsoncpp throws where nesting passes stackLimit.
    throw ZANT::Exceptions::Exception(ZANT::Exceptions::kRecoverable,
                                      "Failed to parse JSON: " + TooDeep(), kLocation);
  }
  if (!parsed) {
    throw ZANT::Exceptions::Exception(ZANT::Exceptions::kRecoverable,
                                      "Failed to parse JSON: " + OneLine(report), kLocation);
  }
  return document;
}

}  // namespace JsonWrapper
