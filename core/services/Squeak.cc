#include "core/services/Squeak.hh"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "core/services/ThreadState.hh"

namespace ZANT {

namespace {

constexpr int kLevels = Squeak::fatal + 1;

// A library's log shows warnings and worse unless asked for more, as Python's logging
// does: the debug level holds a stack trace for every refused spill.
constexpr int kDefaultThreshold = Squeak::warning;

int ReadThreshold() {
  const char* text = std::getenv("ZANT_LOG_LEVEL");
  if (text == nullptr || *text == '\0') return kDefaultThreshold;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0) return kDefaultThreshold;
  return value > kLevels ? kLevels : static_cast<int>(value);
}

// Levels below this are dropped; read from ZANT_LOG_LEVEL on first use. Kept in an atomic
// rather than a function's static, whose guard is a lock: a child forked while another
// thread held it would wait on it for ever. Threads that race to read it store the same.
int Threshold() {
  static std::atomic<int> threshold{-1};  // constant-initialised: no guard
  int value = threshold.load(std::memory_order_relaxed);
  if (value < 0) {
    value = ReadThreshold();
    threshold.store(value, std::memory_order_relaxed);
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

}  // namespace ZANT
