#ifndef ZANT_CORE_RECORDS_RUNFOOTERDATA_HH
#define ZANT_CORE_RECORDS_RUNFOOTERDATA_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The record that closes a run. Its members are kept as they came.
class RunFooterData : public OpaqueRecord {
 public:
  RunFooterData() {}
  explicit RunFooterData(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
