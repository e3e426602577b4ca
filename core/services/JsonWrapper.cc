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
  builder["stackLimit"] = kMaxNesting;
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

}  // namespace

Json::Value StringToJson(const std::string& text) {
  // The reader keeps no state between parses, so one serves every call.
  static const std::unique_ptr<Json::CharReader> reader = MakeStrictReader();
  Json::Value document;
  std::string report;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &document, &report);
  } catch (const std::exception& exc) {
    // jsoncpp throws where nesting passes stackLimit.
    throw ZANT::Exceptions::Exception(
        ZANT::Exceptions::kRecoverable,
        "Failed to parse JSON: nesting deeper than " + std::to_string(kMaxNesting) + " levels",
        kLocation);
  }
  if (!parsed) {
    throw ZANT::Exceptions::Exception(ZANT::Exceptions::kRecoverable,
                                      "Failed to parse JSON: " + OneLine(report), kLocation);
  }
  return document;
}

}  // namespace JsonWrapper
