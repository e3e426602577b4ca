#ifndef ZANT_CORE_RECORDS_CKOVEVENT_HH
#define ZANT_CORE_RECORDS_CKOVEVENT_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The Cherenkov detectors' reconstruction of one particle event. Its members are kept as they came.
class CkovEvent : public OpaqueRecord {
 public:
  CkovEvent() {}
  explicit CkovEvent(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
