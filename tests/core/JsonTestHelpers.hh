#ifndef ZANT_TESTS_CORE_JSONTESTHELPERS_HH
#define ZANT_TESTS_CORE_JSONTESTHELPERS_HH

// Small helpers shared by the tests of the JSON form.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "core/services/JsonWrapper.hh"
#include "interfaces/framework/NullInputException.hh"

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

// Both entry points of a converter refuse a null input with an error naming `name`.
template <class Converter>
void ExpectNullInputNames(const Converter& converter, const std::string& name) {
  for (int entry = 0; entry < 2; ++entry) {
    SCOPED_TRACE(entry == 0 ? "convert" : "operator()");
    try {
      delete (entry == 0 ? converter.convert(nullptr) : converter(nullptr));
      ADD_FAILURE() << "a null input was accepted";
    } catch (const NullInputException& exc) {
      EXPECT_EQ("The input to '" + name + "' was a null pointer", exc.what());
    }
  }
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
