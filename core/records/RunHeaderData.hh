#ifndef ZANT_CORE_RECORDS_RUNHEADERDATA_HH
#define ZANT_CORE_RECORDS_RUNHEADERDATA_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The record that opens a run. Its members are kept as they came.
class RunHeaderData : public OpaqueRecord {
 public:
  RunHeaderData() {}
  explicit RunHeaderData(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
