#ifndef ZANT_CORE_RECORDS_TRIGGEREVENT_HH
#define ZANT_CORE_RECORDS_TRIGGEREVENT_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The trigger system's reconstruction of one particle event. Its members are kept as they came.
class TriggerEvent : public OpaqueRecord {
 public:
  TriggerEvent() {}
  explicit TriggerEvent(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
