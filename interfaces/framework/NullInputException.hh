#ifndef ZANT_INTERFACES_FRAMEWORK_NULLINPUTEXCEPTION_HH
#define ZANT_INTERFACES_FRAMEWORK_NULLINPUTEXCEPTION_HH

#include <string>

#include "interfaces/framework/ZANTExceptionBase.hh"

namespace ZANT {

// Thrown by a converter handed a null pointer; names the converter.
class NullInputException : public ZANTExceptionBase {
 public:
  explicit NullInputException(const std::string& class_name) : ZANTExceptionBase(class_name) {}
  ~NullInputException() override {}

  const char* _what() const noexcept override {
    return composed("The input to '" + _source_name + "' was a null pointer");
  }
};

}  // namespace ZANT

#endif
