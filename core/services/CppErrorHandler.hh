#ifndef ZANT_CORE_SERVICES_CPPERRORHANDLER_HH
#define ZANT_CORE_SERVICES_CPPERRORHANDLER_HH

#include <exception>
#include <string>

#include <json/value.h>

namespace ZANT {

// The process-wide error handler: records an error in a spill document, as an entry of
// the array document["errors"][class_name]. getInstance, setInstance and the default
// handler's HandleStdExc are safe on any thread; a handler put in force must be too, and
// must outlive every thread that may still use it.
class CppErrorHandler {
 public:
  virtual ~CppErrorHandler();

  // The handler in force.
  static CppErrorHandler* getInstance();

  // Puts another handler in force (nullptr restores the default), so that getInstance
  // returns it from then on, and returns the one it replaces. The caller keeps ownership.
  static CppErrorHandler* setInstance(CppErrorHandler* handler);

  // Returns the document with exc.what() appended to errors[class_name], creating both.
  // Throws an Exceptions::Exception if the document cannot hold the entry (not an object,
  // or "errors" or its entry of the wrong type).
  virtual Json::Value HandleStdExc(Json::Value document, std::exception& exc,
                                   std::string class_name);

 protected:
  CppErrorHandler() {}

 private:
  CppErrorHandler(const CppErrorHandler&) = delete;
  CppErrorHandler& operator=(const CppErrorHandler&) = delete;
};

}  // namespace ZANT

#endif
