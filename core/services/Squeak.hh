#ifndef ZANT_CORE_SERVICES_SQUEAK_HH
#define ZANT_CORE_SERVICES_SQUEAK_HH

#include <ostream>

namespace ZANT {

// The framework's log: one output stream per level. Levels from the threshold up write to
// standard error, those below it are dropped. The threshold is warning unless the
// environment variable ZANT_LOG_LEVEL names another level (0, debug, writes everything;
// a value that is not a level number keeps the default).
//
// Both calls are safe on any thread. The streams are not this class's: standard error may
// take writes from several threads at once, a stream given to setOutput only if its owner
// makes it so.
class Squeak {
 public:
  enum errorLevel { debug = 0, info = 1, warning = 2, error = 3, fatal = 4 };

  // The stream of a level.
  static std::ostream& mout(errorLevel level);

  // Sends everything written at a level from then on to a stream of the caller's (which
  // must outlive its use here), whatever the threshold; nullptr restores the default.
  static void setOutput(errorLevel level, std::ostream* stream);

 private:
  Squeak() = delete;
};

}  // namespace ZANT

#endif
