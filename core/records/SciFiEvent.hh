#ifndef ZANT_CORE_RECORDS_SCIFIEVENT_HH
#define ZANT_CORE_RECORDS_SCIFIEVENT_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// The scintillating-fibre trackers' reconstruction of one particle event. Its members are kept as they came.
class SciFiEvent : public OpaqueRecord {
 public:
  SciFiEvent() {}
  explicit SciFiEvent(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
