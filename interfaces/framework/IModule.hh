#ifndef ZANT_FRAMEWORK_IMODULE_HH
#define ZANT_FRAMEWORK_IMODULE_HH

#include <string>

namespace ZANT {

// The life of every module: configured once, used, released once.
class IModule {
 public:
  virtual ~IModule() {}

  // Called by the framework's driver once, with the configuration text.
  virtual void birth(const std::string& config) = 0;

  // Called by the framework's driver once, when the run is over.
  virtual void death() = 0;
};

}  // namespace ZANT

#endif
