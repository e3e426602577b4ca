#ifndef ZANT_CORE_RECORDS_RECONCUTDATABASE_HH
#define ZANT_CORE_RECORDS_RECONCUTDATABASE_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// One entry of a particle event's cut list. Its members are kept as they came.
class ReconCutDataBase : public OpaqueRecord {
 public:
  ReconCutDataBase() {}
  explicit ReconCutDataBase(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
