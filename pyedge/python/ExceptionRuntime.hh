#ifndef ZANT_PYTHON_EXCEPTIONRUNTIME_HH
#define ZANT_PYTHON_EXCEPTIONRUNTIME_HH

namespace ZANT {

// The C++ runtime's own state for throwing exceptions. libstdc++ keeps the exceptions
// being handled in a thread-local block that, in a library loaded after the program
// started (as with an extension module), is allocated on the thread's first throw. Where
// that first throw is a std::bad_alloc, there may be no memory for the block, and the
// dynamic loader aborts the process. Never instantiated.
class ExceptionRuntime {
 public:
  // Throws and catches one exception, so that everything a throw on this thread needs is
  // in place while memory is there: running out of memory later is then a std::bad_alloc
  // like any other.
  static void PrepareThisThread();

 private:
  ExceptionRuntime() = delete;
};

}  // namespace ZANT

#endif
