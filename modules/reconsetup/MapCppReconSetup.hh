#ifndef ZANT_MODULES_RECONSETUP_MAPCPPRECONSETUP_HH
#define ZANT_MODULES_RECONSETUP_MAPCPPRECONSETUP_HH

#include <string>

#include "core/records/Data.hh"
#include "pyedge/framework/MapBase.hh"

namespace ZANT {

// Prepares a spill for reconstruction: a physics-event spill gets one empty ReconEvent
// per DAQ trigger, numbered with its trigger's particle-event number. Every other spill
// passes through unchanged. Holds no configuration and no state.
class MapCppReconSetup : public MapBase<Data> {
 public:
  MapCppReconSetup();
  ~MapCppReconSetup() override;

  // Reads nothing from the configuration; never fails.
  void _birth(const std::string& config) override;

  // Nothing to release; never fails.
  void _death() override;

  // Prepares the record in place. Throws an Exceptions::Exception for a record it cannot
  // prepare (no record, no spill, a null trigger, a trigger without V1290 hits), and
  // std::bad_alloc when memory runs out; on either the spill keeps the list it had.
  void _process(Data* data) const override;
};

}  // namespace ZANT

#endif
