#ifndef ZANT_CORE_RECORDS_CUTS_HH
#define ZANT_CORE_RECORDS_CUTS_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The analysis cuts of one particle event. Its members are kept as they came.
class Cuts : public OpaqueRecord {
 public:
  Cuts() {}
  explicit Cuts(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
