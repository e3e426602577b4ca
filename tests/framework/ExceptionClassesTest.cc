// The conversion layer's exceptions: their texts, whichever base they are reached through.
#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "interfaces/framework/NullInputException.hh"
#include "interfaces/framework/ZANTExceptionBase.hh"

namespace ZANT {
namespace {

// Compares what() with exact texts, through the class itself and through its bases, and checks
// that the text survives repeated calls, a throw and a copy. One name yields two expected texts,
// since the first test builds both a ZANTExceptionBase and a NullInputException from it.
struct MessageCase {
  const char* name;
  const char* base_text;
  const char* null_text;
};

// The empty name must leave its quotes standing, and the name with an apostrophe and %s must
// appear unchanged, which would fail if it were used as a format string.
const MessageCase kCases[] = {
    {"DataDataConverter", "A ZANTException was thrown by 'DataDataConverter'",
     "The input to 'DataDataConverter' was a null pointer"},
    {"", "A ZANTException was thrown by ''", "The input to '' was a null pointer"},
    {"it's %s", "A ZANTException was thrown by 'it's %s'",
     "The input to 'it's %s' was a null pointer"},
};

TEST(ExceptionClasses, MessagesThroughEveryBase) {
  for (const MessageCase& test : kCases) {
    SCOPED_TRACE(test.name);
    const ZANTExceptionBase base(test.name);
    EXPECT_STREQ(test.base_text, base.what());
    EXPECT_STREQ(test.base_text, static_cast<const std::exception&>(base).what());

    const NullInputException null_input(test.name);
    EXPECT_STREQ(test.null_text, null_input.what());
    EXPECT_STREQ(test.null_text, static_cast<const ZANTExceptionBase&>(null_input).what());
    EXPECT_STREQ(test.null_text, static_cast<const std::exception&>(null_input).what());
  }
}

TEST(ExceptionClasses, RepeatedCallsGiveTheSameLastingText) {
  const NullInputException exc("StringJsonConverter");
  const char* first = exc.what();
  const char* second = exc.what();
  // Compares the pointers, not the characters: the second call may not move the text that the
  // first returned.
  EXPECT_EQ(first, second);
  EXPECT_STREQ("The input to 'StringJsonConverter' was a null pointer", first);
}

TEST(ExceptionClasses, ThrownAndCopiedExceptionsKeepTheirMessage) {
  try {
    throw NullInputException("DataDataConverter");
  } catch (const std::exception& caught) {
    EXPECT_STREQ("The input to 'DataDataConverter' was a null pointer", caught.what());
  }
  const NullInputException original("DataDataConverter");
  const char* original_text = original.what();
  // Copied after what() has been called once, so the copy is taken from an exception whose text
  // was already asked for.
  const NullInputException copy(original);
  EXPECT_STREQ(original_text, copy.what());
  EXPECT_STREQ("The input to 'DataDataConverter' was a null pointer", copy.what());
}

}  // namespace
}  // namespace ZANT
