// The process-wide error handler: how it records an error in a spill document, what it
// refuses, and replacing it.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/services/CppErrorHandler.hh"
#include "core/services/Exception.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

using testing_json::Parse;
using testing_json::Text;

// Goes through whichever handler is in force at the moment of the call, so the same helper
// exercises the default handler and, later, an installed replacement. HandleStdExc takes the
// exception by non-const reference, which is why a named runtime_error is passed and not a
// temporary.
Json::Value Handle(const Json::Value& document, const std::string& what,
                   const std::string& class_name = "MapCppReconSetup") {
  std::runtime_error exc(what);
  return CppErrorHandler::getInstance()->HandleStdExc(document, exc, class_name);
}

// A null is treated as absent at each of the three levels: the document, its "errors" member and
// the module's own entry. Whatever is already there stays, and the new text goes last, so
// ["first"] becomes ["first", "boom"] while the entry of "Other" is untouched.
TEST(CppErrorHandler, AppendsTheErrorTextToTheModulesEntries) {
  const struct {
    const char* document;
    const char* expected;
  } cases[] = {
      {"{}", R"({"errors": {"MapCppReconSetup": ["boom"]}})"},
      {"null", R"({"errors": {"MapCppReconSetup": ["boom"]}})"},
      {R"({"spill_number": 3, "errors": {}})",
       R"({"spill_number": 3, "errors": {"MapCppReconSetup": ["boom"]}})"},
      {R"({"errors": {"MapCppReconSetup": ["first"], "Other": ["kept"]}})",
       R"({"errors": {"MapCppReconSetup": ["first", "boom"], "Other": ["kept"]}})"},
      {R"({"errors": null, "daq_data": {"trigger": []}})",
       R"({"errors": {"MapCppReconSetup": ["boom"]}, "daq_data": {"trigger": []}})"},
      {R"({"errors": {"MapCppReconSetup": null}})",
       R"({"errors": {"MapCppReconSetup": ["boom"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Json::Value handled = Handle(Parse(c.document), "boom");
    // The documents are compared as values, so the order in which members are written in the
    // expected text does not matter.
    EXPECT_EQ(Parse(c.expected), handled) << Text(handled);
  }
}

// The recorded text is what(), which puts the location and a colon before the message, so the
// entry is more than the bare "no spill". The key "M" comes from the class name argument and not
// from the exception's location.
TEST(CppErrorHandler, RecordsTheWhatTextOfAFrameworkException) {
  Exceptions::Exception exc(Exceptions::kRecoverable, "no spill", "MapBase::process_pyobj");
  const Json::Value handled =
      CppErrorHandler::getInstance()->HandleStdExc(Json::Value(Json::objectValue), exc, "M");
  EXPECT_EQ(Parse(R"({"errors": {"M": ["MapBase::process_pyobj: no spill"]}})"), handled);
}

// Only a value of the wrong type that is not null is refused; the null forms are accepted in the
// test above. The message gives the path of the member in the way, "errors" or
// "errors.MapCppReconSetup".
TEST(CppErrorHandler, RefusesADocumentThatCannotHoldTheEntry) {
  const struct {
    const char* document;
    const char* message;
  } cases[] = {
      {"[]", "cannot record an error in a document that is not an object"},
      {"5", "cannot record an error in a document that is not an object"},
      {"\"text\"", "cannot record an error in a document that is not an object"},
      {R"({"errors": []})", "errors: expected an object"},
      {R"({"errors": "bad"})", "errors: expected an object"},
      {R"({"errors": {"MapCppReconSetup": {}}})", "errors.MapCppReconSetup: expected an array"},
      {R"({"errors": {"MapCppReconSetup": "one"}})", "errors.MapCppReconSetup: expected an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    try {
      Handle(Parse(c.document), "boom");
      // This failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "the document was accepted";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(c.message, exc.GetMessage());
      EXPECT_EQ("CppErrorHandler::HandleStdExc", exc.GetLocation());
      EXPECT_EQ(Exceptions::kRecoverable, exc.GetErrorLevel());
    }
  }
}

// A handler that records nothing and says so.
class RefusingHandler : public CppErrorHandler {
 public:
  Json::Value HandleStdExc(Json::Value, std::exception&, std::string class_name) override {
    // Counted before the throw, since the call never returns normally.
    ++calls;
    throw std::logic_error("refused for " + class_name);
  }
  int calls = 0;
};

// setInstance returns the handler installed before, with nullptr standing for the default one,
// although getInstance never shows that null here and gives the default handler's address.
TEST(CppErrorHandler, SetInstanceReplacesTheHandlerInForceAndRestoresIt) {
  CppErrorHandler* const default_handler = CppErrorHandler::getInstance();
  ASSERT_NE(nullptr, default_handler);
  EXPECT_EQ(default_handler, CppErrorHandler::getInstance());

  // This handler lives on the stack while the process-wide pointer refers to it, so it must be
  // uninstalled before the test ends, or later users of getInstance would reach a dead object.
  RefusingHandler refusing;
  EXPECT_EQ(nullptr, CppErrorHandler::setInstance(&refusing));
  EXPECT_EQ(&refusing, CppErrorHandler::getInstance());
  try {
    Handle(Json::Value(Json::objectValue), "boom", "MapCppReconSetup");
    ADD_FAILURE() << "the installed handler was not used";
  } catch (const std::logic_error& exc) {
    EXPECT_STREQ("refused for MapCppReconSetup", exc.what());
  }
  EXPECT_EQ(1, refusing.calls);

  // Passing nullptr hands back the replacement and brings the same default handler into force
  // again.
  EXPECT_EQ(&refusing, CppErrorHandler::setInstance(nullptr));
  EXPECT_EQ(default_handler, CppErrorHandler::getInstance());
  EXPECT_EQ(Parse(R"({"errors": {"M": ["boom"]}})"),
            Handle(Json::Value(Json::objectValue), "boom", "M"));
  // Still one call: the last error went to the default handler.
  EXPECT_EQ(1, refusing.calls);
}

}  // namespace
}  // namespace ZANT
