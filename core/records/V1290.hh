#ifndef ZANT_CORE_RECORDS_V1290_HH
#define ZANT_CORE_RECORDS_V1290_HH

#include <utility>

#include <json/value.h>

#include "core/records/SharedJson.hh"

namespace ZANT {

// One hit of a V1290 TDC board. The model reads only the particle-event number; the hit's
// other fields are kept as they came.
class V1290 {
 public:
  V1290() {}

  // 0 when the hit carries no number (HasPartEventNumber() tells).
  int GetPartEventNumber() const { return _part_event_number; }
  bool HasPartEventNumber() const { return _has_part_event_number; }
  void SetPartEventNumber(int number) {
    _part_event_number = number;
    _has_part_event_number = true;
  }

  // The hit's fields other than the particle-event number.
  const Json::Value& GetOtherMembers() const { return _other_members.Get(); }
  void SetOtherMembers(const Json::Value& members) { _other_members.Set(members); }
  void SetOtherMembers(Json::Value&& members) { _other_members.Set(std::move(members)); }

 private:
  int _part_event_number = 0;
  bool _has_part_event_number = false;
  SharedJson _other_members = SharedJson::EmptyObject();
};

}  // namespace ZANT

#endif
