#ifndef ZANT_CORE_RECORDS_EMREVENT_HH
#define ZANT_CORE_RECORDS_EMREVENT_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The electron-muon ranger's reconstruction of one particle event. Its members are kept as they came.
class EMREvent : public OpaqueRecord {
 public:
  EMREvent() {}
  explicit EMREvent(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
