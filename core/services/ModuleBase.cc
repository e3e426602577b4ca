/*
 * Forwards lifecycle calls to hooks that derived modules define.
 */
#include "core/services/ModuleBase.hh"

namespace ZANT {

// Does not run _death.
ModuleBase::~ModuleBase() {}

void ModuleBase::birth(const std::string& config) { _birth(config); }

void ModuleBase::death() { _death(); }

}  // namespace ZANT
