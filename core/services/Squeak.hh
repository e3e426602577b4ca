#ifndef ZANT_CORE_SERVICES_SQUEAK_HH
#define ZANT_CORE_SERVICES_SQUEAK_HH

#include <ostream>

namespace ZANT {

// The framework's log: one output stream per level. Levels from the threshold up write to
// standard error, those below it are dropped. The threshold is warning unless the
// environment variable ZANT_LOG_LEVEL names another level: by its name in any case
// (debug, which writes everything, info, warning, error, fatal) or its number (0 to 4).
// Empty, it is taken as unset; any other value is named once a process on standard error,
// and the default kept.
//
// The calls are safe on any thread. The streams are not this class's: standard error may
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

  // Whether text names a level, as ZANT_LOG_LEVEL takes it; the level it names, if so.
  static bool parseLevel(const char* text, errorLevel* level);

  // What the input at hand on the calling thread is, for the record that heads the stack
  // trace of its refusal ("zant-map: line 12 of run.jsonl"); "" or nullptr for nothing.
  // Copied, and cut short where it is long. Meant to be set only where the debug level is
  // written: nothing else reads it.
  static void setInputContext(const char* text);
  static const char* inputContext();

 private:
  Squeak() = delete;
};

namespace squeak_detail {
// The threshold that a value of ZANT_LOG_LEVEL sets (nullptr: unset), and whether the
// value is unknown (the default then).
int ThresholdOf(const char* text, bool* unknown);
// The line that names an unknown value, with the default used.
void NameUnknownLevel(const char* text, std::ostream& warnings);
}  // namespace squeak_detail

}  // namespace ZANT

#endif
