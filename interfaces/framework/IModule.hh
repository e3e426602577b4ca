#ifndef ZANT_INTERFACES_FRAMEWORK_IMODULE_HH
#define ZANT_INTERFACES_FRAMEWORK_IMODULE_HH

#include <string>

namespace ZANT {

// The life of every module: configured once, used, released once.
class IModule {
 public:
  virtual ~IModule() {}

  // Once, before the first record: configures the module with the configuration text.
  virtual void birth(const std::string& config) = 0;

  // Once, when the run is over: ends the module's use.
  virtual void death() = 0;
};

}  // namespace ZANT

#endif
