#ifndef ZANT_CORE_RECORDS_JOBFOOTERDATA_HH
#define ZANT_CORE_RECORDS_JOBFOOTERDATA_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The record that closes a job. Its members are kept as they came.
class JobFooterData : public OpaqueRecord {
 public:
  JobFooterData() {}
  explicit JobFooterData(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
