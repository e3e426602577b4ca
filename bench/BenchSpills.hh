#ifndef ZANT_BENCH_BENCHSPILLS_HH
#define ZANT_BENCH_BENCHSPILLS_HH

#include <string>

#include <json/value.h>

namespace ZANT {
namespace bench {

// The spills the native benchmarks run on: physics spills of the shape that
// examples/make_spills.py writes (n triggers of four V1290 hits of eleven fields each),
// from a fixed generator, so every run sees the same bytes.
class BenchSpills {
 public:
  BenchSpills() = delete;

  // The document of a spill with n_triggers triggers.
  static Json::Value Document(int n_triggers);

  // Its compact JSON text, members in sorted order, as json.dumps writes a dict without
  // the spaces.
  static std::string Text(int n_triggers);
};

}  // namespace bench
}  // namespace ZANT

#endif
