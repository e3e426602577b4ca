#ifndef ZANT_CORE_RECORDS_KLEVENT_HH
#define ZANT_CORE_RECORDS_KLEVENT_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The KL calorimeter's reconstruction of one particle event. Its members are kept as they came.
class KLEvent : public OpaqueRecord {
 public:
  KLEvent() {}
  explicit KLEvent(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
