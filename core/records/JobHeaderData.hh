#ifndef ZANT_CORE_RECORDS_JOBHEADERDATA_HH
#define ZANT_CORE_RECORDS_JOBHEADERDATA_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The record that opens a job. Its members are kept as they came.
class JobHeaderData : public OpaqueRecord {
 public:
  JobHeaderData() {}
  explicit JobHeaderData(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
