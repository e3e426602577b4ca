// The framework's log: one stream per level, which tests may send to a stream of their own.
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/services/Squeak.hh"

namespace ZANT {
namespace {

// Checks which stream each log level leads to, first by comparing it with std::cerr at the default
// threshold, then by reading what a redirected level captured. Redirection is static state shared
// by the tests, so a test that calls setOutput with its own stream must pass nullptr before that
// stream is destroyed. Later tests would otherwise write to a dead object.
const Squeak::errorLevel kLevels[] = {Squeak::debug, Squeak::info, Squeak::warning,
                                      Squeak::error, Squeak::fatal};

TEST(Squeak, OnlyWarningsAndWorseWriteToStandardErrorByDefault) {
  // The tests run with ZANT_LOG_LEVEL set empty, which keeps the default threshold.
  const struct {
    Squeak::errorLevel level;
    bool written;
  } cases[] = {{Squeak::debug, false}, {Squeak::info, false}, {Squeak::warning, true},
               {Squeak::error, true}, {Squeak::fatal, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.level);
    std::ostream& stream = Squeak::mout(test.level);
    // Compares addresses, as both streams could show the same text on a terminal.
    EXPECT_EQ(test.written, &stream == &std::cerr);
    if (!test.written) {
      stream << "dropped" << std::endl;
      EXPECT_FALSE(stream.good()) << "a dropped level's stream takes no text";
    }
  }
}

TEST(Squeak, ALevelCanBeRedirectedAndRestored) {
  for (Squeak::errorLevel level : kLevels) {
    SCOPED_TRACE(level);
    std::ostream* const unredirected = &Squeak::mout(level);
    std::ostringstream captured;
    Squeak::setOutput(level, &captured);
    Squeak::mout(level) << "Stack trace:" << std::string(" frames") << std::endl;
    for (Squeak::errorLevel other : kLevels) {
      if (other != level) {
        EXPECT_NE(&captured, &Squeak::mout(other));
      }
    }
    Squeak::setOutput(level, nullptr);
    // Written after the restore, so the exact text compared below also shows that the capture has
    // ended.
    Squeak::mout(level) << "after restore";
    EXPECT_EQ("Stack trace: frames\n", captured.str());
    EXPECT_EQ(unredirected, &Squeak::mout(level));
  }
}

TEST(Squeak, ALaterRedirectReplacesAnEarlierOne) {
  std::ostringstream first, second;
  Squeak::setOutput(Squeak::debug, &first);
  // The first redirect is still in force here: no restore comes between the two.
  Squeak::setOutput(Squeak::debug, &second);
  Squeak::mout(Squeak::debug) << "to the second";
  Squeak::setOutput(Squeak::debug, nullptr);
  EXPECT_EQ("", first.str());
  EXPECT_EQ("to the second", second.str());
}

}  // namespace
}  // namespace ZANT
