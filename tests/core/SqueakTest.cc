// The framework's log: one stream per level, which tests may send to a stream of their own.
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/services/Squeak.hh"

namespace ZANT {
namespace {

// One entry for each level the tests use, so that the redirect test can set every level against
// all the others.
const Squeak::errorLevel kLevels[] = {Squeak::debug, Squeak::info, Squeak::warning, Squeak::error,
                                      Squeak::fatal};

TEST(Squeak, OnlyWarningsAndWorseWriteToStandardErrorByDefault) {
  // The tests run with ZANT_LOG_LEVEL set empty, which keeps the default threshold.
  const struct {
    Squeak::errorLevel level;
    bool written;
  } cases[] = {{Squeak::debug, false},
               {Squeak::info, false},
               {Squeak::warning, true},
               {Squeak::error, true},
               {Squeak::fatal, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.level);
    std::ostream& stream = Squeak::mout(test.level);
    // Comparing addresses tells where the text would go without writing to the test run's own
    // standard error.
    EXPECT_EQ(test.written, &stream == &std::cerr);
    if (!test.written) {
      // The write comes before the check, so a stream that turns bad only once it is written to
      // passes as well.
      stream << "dropped" << std::endl;
      EXPECT_FALSE(stream.good()) << "a dropped level's stream takes no text";
    }
  }
}

// The whole text must match: a name in any case, or one digit from 0 to 4. The rows with -1 are
// near misses, such as a sign, a leading zero, white space at either end, or a name cut short or
// run on.
TEST(Squeak, ALevelIsNamedInAnyCaseOrByItsNumber) {
  const struct {
    const char* text;
    int level;  // -1: no level
  } cases[] = {{"debug", 0}, {"DEBUG", 0},    {"Debug", 0},   {"0", 0},       {"info", 1},
               {"INFO", 1},  {"1", 1},        {"warning", 2}, {"WARNING", 2}, {"2", 2},
               {"error", 3}, {"Error", 3},    {"3", 3},       {"fatal", 4},   {"FaTaL", 4},
               {"4", 4},     {"verbose", -1}, {"7", -1},      {"5", -1},      {"-1", -1},
               {"01", -1},   {"+1", -1},      {" debug", -1}, {"debug ", -1}, {"debug\n", -1},
               {"warn", -1}, {"debugs", -1},  {"0x0", -1},    {"d", -1},      {"", -1}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    // Starting from fatal exposes a parse that returns true but stores nothing, in every row that
    // expects a level other than 4.
    Squeak::errorLevel level = Squeak::fatal;
    EXPECT_EQ(test.level >= 0, Squeak::parseLevel(test.text, &level));
    if (test.level >= 0) {
      EXPECT_EQ(test.level, level);
    }
  }
  Squeak::errorLevel level;
  EXPECT_FALSE(Squeak::parseLevel(nullptr, &level));
}

TEST(Squeak, AValueThatIsNoLevelKeepsTheDefaultAndIsNamedInOneLine) {
  const struct {
    const char* text;
    int threshold;
    const char* named;  // nullptr: nothing is named
  } cases[] = {
      {nullptr, Squeak::warning, nullptr},
      {"", Squeak::warning, nullptr},  // as unset
      {"Debug", Squeak::debug, nullptr},
      {"4", Squeak::fatal, nullptr},
      {"verbose", Squeak::warning, "verbose"},
      {"-1", Squeak::warning, "-1"},
      {"7", Squeak::warning, "7"},
      {"de\nbug\x1b", Squeak::warning, "de?bug?"},
      {"0123456789012345678901234567890123456789xyz", Squeak::warning,
       "0123456789012345678901234567890123456789..."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text == nullptr ? "unset" : test.text);
    // Starts true, so ThresholdOf must clear it for an unset, empty or valid value and cannot just
    // leave it alone.
    bool unknown = true;
    EXPECT_EQ(test.threshold, squeak_detail::ThresholdOf(test.text, &unknown));
    EXPECT_EQ(test.named != nullptr, unknown);
    if (test.named != nullptr) {
      std::ostringstream warning;
      // Control bytes come out as question marks, which keeps the message on one line, and the 43
      // characters of the longest row are cut to 40 plus three dots.
      squeak_detail::NameUnknownLevel(test.text, warning);
      EXPECT_EQ(std::string("ZANT_LOG_LEVEL=") + test.named +
                    " is not a log level (debug, info, warning, error, fatal, or 0-4); "
                    "using warning\n",
                warning.str());
    }
  }
}

TEST(Squeak, TheInputAtHandIsEachThreadsOwnAndCutShortWhereItIsLong) {
  Squeak::setInputContext("zant-map: line 12 of run.jsonl");
  std::string other_thread;
  // The thread reads before it sets, so it would see the main thread's text if the two shared it.
  // The join makes other_thread ready to read, and the check after it shows that the thread's own
  // text did not leak back.
  std::thread([&other_thread] {
    other_thread = Squeak::inputContext();
    Squeak::setInputContext("line 1 of another");
  }).join();
  EXPECT_EQ("", other_thread);
  EXPECT_STREQ("zant-map: line 12 of run.jsonl", Squeak::inputContext());

  const std::string long_name(10000, 'x');
  Squeak::setInputContext(long_name.c_str());
  const std::string kept = Squeak::inputContext();
  // The exact limit is left open: anything from 1001 to 9999 characters passes, as long as the
  // last three are dots.
  EXPECT_LT(kept.size(), long_name.size());
  EXPECT_GT(kept.size(), 1000u);
  EXPECT_EQ(long_name.substr(0, kept.size() - 3) + "...", kept);

  // Null clears the text, which then reads as an empty string and not as a null pointer.
  Squeak::setInputContext(nullptr);
  EXPECT_STREQ("", Squeak::inputContext());
}

TEST(Squeak, ALevelCanBeRedirectedAndRestored) {
  for (Squeak::errorLevel level : kLevels) {
    SCOPED_TRACE(level);
    std::ostream* const unredirected = &Squeak::mout(level);
    std::ostringstream captured;
    Squeak::setOutput(level, &captured);
    // Debug and info drop their text by default, so capturing it here shows that a redirect also
    // overrides the threshold.
    Squeak::mout(level) << "Stack trace:" << std::string(" frames") << std::endl;
    for (Squeak::errorLevel other : kLevels) {
      if (other != level) {
        EXPECT_NE(&captured, &Squeak::mout(other));
      }
    }
    // Null brings back the default stream. This has to happen before captured is destroyed, or the
    // level would keep pointing to a dead stream.
    Squeak::setOutput(level, nullptr);
    Squeak::mout(level) << "after restore";
    EXPECT_EQ("Stack trace: frames\n", captured.str());
    EXPECT_EQ(unredirected, &Squeak::mout(level));
  }
}

TEST(Squeak, ALaterRedirectReplacesAnEarlierOne) {
  std::ostringstream first, second;
  Squeak::setOutput(Squeak::debug, &first);
  Squeak::setOutput(Squeak::debug, &second);
  Squeak::mout(Squeak::debug) << "to the second";
  Squeak::setOutput(Squeak::debug, nullptr);
  EXPECT_EQ("", first.str());
  EXPECT_EQ("to the second", second.str());
}

}  // namespace
}  // namespace ZANT
