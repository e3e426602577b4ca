#include "core/services/OutOfMemory.hh"

#include <cstring>
#include <new>

#include <json/value.h>

namespace ZANT {

bool OutOfMemory::Is(const std::exception& exc) {
  if (dynamic_cast<const std::bad_alloc*>(&exc) != nullptr) return true;
  // The text that jsoncpp's Value gives where malloc returned null for a string's copy.
  return dynamic_cast<const Json::RuntimeError*>(&exc) != nullptr &&
         std::strstr(exc.what(), "Failed to allocate string value buffer") != nullptr;
}

void OutOfMemory::RethrowIfOne() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& exc) {
    if (Is(exc)) throw std::bad_alloc();
  } catch (...) {
  }
}

}  // namespace ZANT
