#include "core/services/Squeak.hh"

#include <cstdlib>
#include <iostream>

namespace ZANT {

namespace {

constexpr int kLevels = Squeak::fatal + 1;

// Levels below this are dropped; read once from ZANT_LOG_LEVEL.
int Threshold() {
  static const int threshold = [] {
    const char* text = std::getenv("ZANT_LOG_LEVEL");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) return 0;
    return value > kLevels ? kLevels : static_cast<int>(value);
  }();
  return threshold;
}

std::ostream*& Redirect(int level) {
  static std::ostream* redirects[kLevels] = {};
  return redirects[level];
}

std::ostream& Dropped() {
  // A stream without a buffer is always bad, so everything written to it is discarded.
  static std::ostream sink(nullptr);
  return sink;
}

int Clamp(Squeak::errorLevel level) {
  const int value = static_cast<int>(level);
  return value < 0 ? 0 : (value >= kLevels ? kLevels - 1 : value);
}

}  // namespace

std::ostream& Squeak::mout(errorLevel level) {
  const int index = Clamp(level);
  if (std::ostream* redirect = Redirect(index)) return *redirect;
  if (index < Threshold()) return Dropped();
  return std::cerr;
}

void Squeak::setOutput(errorLevel level, std::ostream* stream) { Redirect(Clamp(level)) = stream; }

}  // namespace ZANT
