#ifndef ZANT_CORE_RECORDS_SHAREDJSON_HH
#define ZANT_CORE_RECORDS_SHAREDJSON_HH

#include <memory>
#include <utility>

#include <json/value.h>

#include "core/records/RecordBlockAllocator.hh"

namespace ZANT {

// A JSON member of a record. The value held is never changed in place: copies of a record
// share it, so a copy costs a reference count rather than a walk of the tree, and writing
// gives this holder a value of its own. What one copy is given, or its deletion, never
// shows in another. The reference counts are atomic, so copies may go on any thread. A
// reference from Get() lasts until this holder is given another value or goes.
class SharedJson {
 public:
  // An empty object or null, shared by every holder made empty: a new record allocates
  // nothing for its JSON members.
  static SharedJson EmptyObject();
  static SharedJson Null();

  const Json::Value& Get() const { return *_value; }
  void Set(const Json::Value& value) { _value = Make(value); }
  void Set(Json::Value&& value) { _value = Make(std::move(value)); }
  void Swap(SharedJson& other) noexcept { _value.swap(other._value); }

 private:
  explicit SharedJson(std::shared_ptr<const Json::Value> value) : _value(std::move(value)) {}

  // The value and its reference counts in one block, of the records' memory (a spill holds
  // tens of thousands).
  template <class Value>
  static std::shared_ptr<const Json::Value> Make(Value&& value) {
    return std::allocate_shared<const Json::Value>(RecordBlockAllocator<Json::Value>(),
                                                   std::forward<Value>(value));
  }

  std::shared_ptr<const Json::Value> _value;
};

}  // namespace ZANT

#endif
