#ifndef ZANT_CORE_SERVICES_EXCEPTION_HH
#define ZANT_CORE_SERVICES_EXCEPTION_HH

#include <exception>
#include <memory>
#include <string>

namespace ZANT {
namespace Exceptions {

// How bad an error is. The module raises every error of its own at level 0.
enum exceptionLevel { kRecoverable = 0, kNonRecoverable = 1 };

// The framework's exception: a level, a message and the place that raised it, with the
// stack trace of the point where it was built.
class Exception : public std::exception {
 public:
  Exception(exceptionLevel level, std::string message, std::string location);
  ~Exception() override;

  // "<location>: <message>", owned by the exception.
  const char* what() const noexcept override { return _what_text.c_str(); }

  exceptionLevel GetErrorLevel() const { return _level; }
  const std::string& GetMessage() const { return _message; }
  const std::string& GetLocation() const { return _location; }

  // One line per frame, innermost first, with demangled function names where known; each
  // line starts with a line feed, so the text can follow a heading on the same line.
  // Read by the mapper's Python entry point, which logs it. The frames are captured when
  // the exception is built, but named only on the first read (naming them is most of the
  // cost of an exception, and most traces are never read); copies share the text.
  const std::string& GetStackTrace() const;

 private:
  exceptionLevel _level;
  std::string _message;
  std::string _location;
  std::string _what_text;
  struct StackTrace;
  std::shared_ptr<StackTrace> _stack_trace;  // shared by copies, never changed once read
};

}  // namespace Exceptions
}  // namespace ZANT

#endif
