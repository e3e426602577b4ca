#ifndef ZANT_CORE_RECORDS_TOFEVENT_HH
#define ZANT_CORE_RECORDS_TOFEVENT_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The time-of-flight detectors' reconstruction of one particle event. Its members are kept as they came.
class TOFEvent : public OpaqueRecord {
 public:
  TOFEvent() {}
  explicit TOFEvent(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
