#include "core/services/Exception.hh"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace ZANT {
namespace Exceptions {

namespace {

constexpr int kMaxFrames = 64;

std::string Demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
  return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(symbol);
}

// The text of frames[skip_frames, depth), as GetStackTrace gives it.
std::string Symbolise(void* const* frames, int depth, int skip_frames) {
  std::ostringstream trace;
  for (int i = skip_frames; i < depth; ++i) {
    trace << "\n  #" << (i - skip_frames) << ' ';
    Dl_info info;
    if (dladdr(frames[i], &info) == 0) {
      trace << frames[i];
      continue;
    }
    if (info.dli_sname != nullptr) {
      trace << Demangle(info.dli_sname);
    } else {
      trace << frames[i];
    }
    if (info.dli_fname != nullptr) {
      const std::string file(info.dli_fname);
      trace << " in " << file.substr(file.find_last_of('/') + 1);
    }
  }
  return trace.str();
}

}  // namespace

// The stack where an exception was built, its innermost frame that of the exception's
// constructor, and its text once read.
struct Exception::StackTrace {
  void* frames[kMaxFrames];
  int depth = 0;
  std::once_flag symbolised;
  std::string text;
};

Exception::Exception(exceptionLevel level, std::string message, std::string location)
    : _level(level),
      _message(std::move(message)),
      _location(std::move(location)),
      _what_text(_location + ": " + _message),
      _stack_trace(std::make_shared<StackTrace>()) {
  // Called right here, so that the one frame to skip is this constructor's.
  _stack_trace->depth = backtrace(_stack_trace->frames, kMaxFrames);
}

Exception::~Exception() {}

const std::string& Exception::GetStackTrace() const {
  StackTrace& trace = *_stack_trace;
  std::call_once(trace.symbolised,
                 [&trace] { trace.text = Symbolise(trace.frames, trace.depth, 1); });
  return trace.text;
}

}  // namespace Exceptions
}  // namespace ZANT
