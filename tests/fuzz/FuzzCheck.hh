#ifndef ZANT_TESTS_FUZZ_FUZZCHECK_HH
#define ZANT_TESTS_FUZZ_FUZZCHECK_HH

#include <cstdio>
#include <cstdlib>
#include <string>

// The fuzz targets' assertion: a property that does not hold is a finding, reported like
// a crash (libFuzzer keeps the input that caused it).
#define ZANT_FUZZ_CHECK(condition, what)                                               \
  do {                                                                                 \
    if (!(condition)) ::zant_fuzz::Fail(__FILE__, __LINE__, #condition, (what));      \
  } while (false)

namespace zant_fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zant_fuzz

#endif
