#include "core/services/Squeak.hh"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "core/services/ThreadState.hh"

namespace ZANT {

namespace {

constexpr int kLevels = Squeak::fatal + 1;

// A library's log shows warnings and worse unless asked for more, as Python's logging
// does: the debug level holds a stack trace for every refused spill.
constexpr int kDefaultThreshold = Squeak::warning;

const char* const kLevelNames[kLevels] = {"debug", "info", "warning", "error", "fatal"};

// The longest piece of an unknown value that its warning quotes.
constexpr std::size_t kShownValueBytes = 40;

bool SameLetters(const char* text, const char* name) {  // in any ASCII case
  for (; *name != '\0'; ++text, ++name) {
    const char letter = (*text >= 'A' && *text <= 'Z') ? *text - 'A' + 'a' : *text;
    if (letter != *name) return false;
  }
  return *text == '\0';
}

// Levels below this are dropped; read from ZANT_LOG_LEVEL on first use. Kept in an atomic
// rather than a function's static, whose guard is a lock: a child forked while another
// thread held it would wait on it for ever. Of threads that race to read it, only the one
// that stores it first names an unknown value: it is named once a process.
int Threshold() {
  static std::atomic<int> threshold{-1};  // constant-initialised: no guard
  const int stored = threshold.load(std::memory_order_relaxed);
  if (stored >= 0) return stored;
  const char* text = std::getenv("ZANT_LOG_LEVEL");
  bool unknown = false;
  const int value = squeak_detail::ThresholdOf(text, &unknown);
  int unread = -1;
  if (!threshold.compare_exchange_strong(unread, value, std::memory_order_relaxed)) {
    return unread;  // another thread's, the same
  }
  if (unknown) {
    std::ostringstream warning;  // written in one piece
    squeak_detail::NameUnknownLevel(text, warning);
    std::cerr << warning.str() << std::flush;
  }
  return value;
}

// Atomic, so that one thread may redirect a level while others log.
std::atomic<std::ostream*>& Redirect(int level) {
  static std::atomic<std::ostream*> redirects[kLevels] = {};
  return redirects[level];
}

int Clamp(Squeak::errorLevel level) {
  const int value = static_cast<int>(level);
  return value < 0 ? 0 : (value >= kLevels ? kLevels - 1 : value);
}

// The input at hand on a thread: plain characters, which need no destructor registered
// for the thread's end (a registration that may need memory, see ThreadState.hh); the
// storage is the library's block of thread-local storage, which PrepareThisThread makes.
struct InputContext {
  char text[4096];
};

InputContext& ThisThreadsInputContext() {
  thread_local InputContext context = {{'\0'}};
  return context;
}

}  // namespace

std::ostream& thread_state_detail::DroppedLogSink() {
  // A stream without a buffer is always bad, so everything written to it is discarded.
  // Writing to it still sets its state, so each thread has one of its own.
  thread_local std::ostream sink(nullptr);
  return sink;
}

std::ostream& Squeak::mout(errorLevel level) {
  const int index = Clamp(level);
  if (std::ostream* redirect = Redirect(index).load(std::memory_order_acquire)) {
    return *redirect;
  }
  if (index < Threshold()) return thread_state_detail::DroppedLogSink();
  return std::cerr;
}

void Squeak::setOutput(errorLevel level, std::ostream* stream) {
  Redirect(Clamp(level)).store(stream, std::memory_order_release);
}

bool Squeak::parseLevel(const char* text, errorLevel* level) {
  if (text == nullptr) return false;
  for (int index = 0; index < kLevels; ++index) {
    const bool its_number = text[0] == '0' + index && text[1] == '\0';
    if (its_number || SameLetters(text, kLevelNames[index])) {
      *level = static_cast<errorLevel>(index);
      return true;
    }
  }
  return false;
}

int squeak_detail::ThresholdOf(const char* text, bool* unknown) {
  Squeak::errorLevel level;
  *unknown = false;
  if (text == nullptr || *text == '\0') return kDefaultThreshold;
  if (Squeak::parseLevel(text, &level)) return level;
  *unknown = true;
  return kDefaultThreshold;
}

void squeak_detail::NameUnknownLevel(const char* text, std::ostream& warnings) {
  // Quoted on one line of printable text, whatever the value holds.
  std::string shown;
  for (const char* each = text; *each != '\0' && shown.size() < kShownValueBytes; ++each) {
    shown += (*each >= ' ' && *each <= '~') ? *each : '?';
  }
  if (std::strlen(text) > kShownValueBytes) shown += "...";
  warnings << "ZANT_LOG_LEVEL=" << shown << " is not a log level (debug, info, warning, "
           << "error, fatal, or 0-" << kLevels - 1 << "); using " << kLevelNames[kDefaultThreshold]
           << '\n';
}

void Squeak::setInputContext(const char* text) {
  InputContext& context = ThisThreadsInputContext();
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  if (length < sizeof context.text) {
    std::memcpy(context.text, text, length + 1);
    return;
  }
  static const char kCut[] = "...";
  const std::size_t kept = sizeof context.text - sizeof kCut;
  std::memcpy(context.text, text, kept);
  std::memcpy(context.text + kept, kCut, sizeof kCut);
}

const char* Squeak::inputContext() { return ThisThreadsInputContext().text; }

}  // namespace ZANT
