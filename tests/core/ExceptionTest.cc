// The framework's exception: its texts, its level and the stack trace of where it was built.
#include <string>

#include <gtest/gtest.h>

#include "core/services/Exception.hh"

namespace ZANT {
namespace CoreTestFrames {

// Builds an exception in a frame of its own; its name must show in the stack trace (the
// test binaries export their symbols).
__attribute__((noinline)) Exceptions::Exception BuildExceptionInANamedFunction(int level) {
  return Exceptions::Exception(static_cast<Exceptions::exceptionLevel>(level),
                               "something went wrong", "Thrower::run");
}

}  // namespace CoreTestFrames

namespace {

TEST(Exception, CarriesLevelMessageAndLocationAndComposesWhat) {
  struct Case {
    Exceptions::exceptionLevel level;
    std::string message;
    std::string location;
  };
  const Case cases[] = {
      {Exceptions::kRecoverable, "bad input", "PyObjectWrapper::lazy_unwrap"},
      {Exceptions::kNonRecoverable, "out of tape", "MapBase::process_pyobj"},
      {Exceptions::kRecoverable, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location + " / " + c.message);
    try {
      throw Exceptions::Exception(c.level, c.message, c.location);
    } catch (const std::exception& caught) {
      EXPECT_EQ(c.location + ": " + c.message, caught.what());
      const Exceptions::Exception* exc = dynamic_cast<const Exceptions::Exception*>(&caught);
      ASSERT_NE(nullptr, exc);
      EXPECT_EQ(c.level, exc->GetErrorLevel());
      EXPECT_EQ(c.message, exc->GetMessage());
      EXPECT_EQ(c.location, exc->GetLocation());
    }
  }
}

TEST(Exception, WhatIsOwnedByTheExceptionAndSurvivesACopy) {
  const char* text = nullptr;
  std::string copied_text;
  {
    const Exceptions::Exception original(Exceptions::kRecoverable, "message", "Place::op");
    text = original.what();
    EXPECT_EQ(text, original.what());
    const Exceptions::Exception copy(original);
    copied_text = copy.what();
    EXPECT_NE(text, copy.what());
    EXPECT_EQ(original.GetStackTrace(), copy.GetStackTrace());
  }
  EXPECT_EQ("Place::op: message", copied_text);
}

TEST(Exception, StackTraceNamesTheFunctionThatBuiltIt) {
  const Exceptions::Exception exc = CoreTestFrames::BuildExceptionInANamedFunction(0);
  const std::string& trace = exc.GetStackTrace();
  EXPECT_NE(std::string::npos,
            trace.find("ZANT::CoreTestFrames::BuildExceptionInANamedFunction(int)"))
      << trace;
  // Innermost first: the building function comes before this test's body.
  EXPECT_LT(trace.find("BuildExceptionInANamedFunction"), trace.find("testing::"))
      << trace;
}

}  // namespace
}  // namespace ZANT
