#ifndef ZANT_CORE_SERVICES_OUTOFMEMORY_HH
#define ZANT_CORE_SERVICES_OUTOFMEMORY_HH

#include <exception>

namespace ZANT {

// Tells running out of memory from the other failures of the C++ code under process:
// std::bad_alloc, and jsoncpp's own report of a string it could not allocate (a
// Json::RuntimeError, which jsoncpp throws where malloc fails). Running out of memory is
// never a property of the data, so it must never become an error entry. Never
// instantiated.
class OutOfMemory {
 public:
  // True where `exc` reports a failed allocation.
  static bool Is(const std::exception& exc);

  // Called in a handler: throws std::bad_alloc where the exception being handled reports
  // a failed allocation; returns otherwise.
  static void RethrowIfOne();

 private:
  OutOfMemory() = delete;
};

}  // namespace ZANT

#endif
