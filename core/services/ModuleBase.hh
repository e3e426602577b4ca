#ifndef ZANT_CORE_SERVICES_MODULEBASE_HH
#define ZANT_CORE_SERVICES_MODULEBASE_HH

#include <string>

#include "interfaces/framework/IModule.hh"

namespace ZANT {

// Base of every module: keeps the module's class name and passes birth and death on to
// the module's own hooks.
class ModuleBase : public virtual IModule {
 public:
  explicit ModuleBase(const std::string& class_name) : _classname(class_name) {}
  ~ModuleBase() override;

  // Runs _birth with the same text.
  void birth(const std::string& config) override;

  // Runs _death.
  void death() override;

  virtual void _birth(const std::string& config) = 0;
  virtual void _death() = 0;

 protected:
  std::string _classname;
};

}  // namespace ZANT

#endif
