#ifndef ZANT_CORE_RECORDS_GLOBALEVENT_HH
#define ZANT_CORE_RECORDS_GLOBALEVENT_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The global reconstruction of one particle event. Its members are kept as they came.
class GlobalEvent : public OpaqueRecord {
 public:
  GlobalEvent() {}
  explicit GlobalEvent(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
