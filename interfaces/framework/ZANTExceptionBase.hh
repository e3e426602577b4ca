#ifndef ZANT_INTERFACES_FRAMEWORK_ZANTEXCEPTIONBASE_HH
#define ZANT_INTERFACES_FRAMEWORK_ZANTEXCEPTIONBASE_HH

#include <exception>
#include <string>

namespace ZANT {

// Base of the conversion layer's exceptions: the message names the class that threw.
class ZANTExceptionBase : public std::exception {
 public:
  explicit ZANTExceptionBase(const std::string& class_name) : _source_name(class_name) {}
  ~ZANTExceptionBase() override {}

  // The message of the most derived class.
  const char* what() const noexcept override { return _what(); }

  // Composes the message; derived classes compose their own.
  virtual const char* _what() const noexcept {
    return composed("A ZANTException was thrown by '" + _source_name + "'");
  }

 protected:
  // Keeps the text for the life of the exception. The first composition wins, so every
  // call returns the same pointer and text.
  const char* composed(const std::string& text) const noexcept {
    if (_what_text.empty()) {
      try {
        _what_text = text;
      } catch (...) {
        return "ZANTException (out of memory composing its message)";
      }
    }
    return _what_text.c_str();
  }

  std::string _source_name;

 private:
  mutable std::string _what_text;
};

}  // namespace ZANT

#endif
