#ifndef ZANT_TESTS_CORE_JSONTESTHELPERS_HH
#define ZANT_TESTS_CORE_JSONTESTHELPERS_HH

// Small helpers shared by the tests of the JSON form.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "core/services/JsonWrapper.hh"

namespace ZANT {
namespace testing_json {

// The document of a JSON text, through the library's strict reader.
inline Json::Value Parse(const std::string& text) { return JsonWrapper::StringToJson(text); }

// One-line text of a document, for failure messages.
inline std::string Text(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

#ifdef ZANT_TEST_DATA_DIR
// The document in tests/data/<name>.
inline Json::Value LoadData(const std::string& name) {
  const std::string path = std::string(ZANT_TEST_DATA_DIR) + "/" + name;
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  std::ostringstream text;
  text << file.rdbuf();
  return Parse(text.str());
}
#endif

}  // namespace testing_json
}  // namespace ZANT

#endif
