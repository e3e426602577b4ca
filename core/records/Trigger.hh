#ifndef ZANT_CORE_RECORDS_TRIGGER_HH
#define ZANT_CORE_RECORDS_TRIGGER_HH

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/RecordBlocks.hh"
#include "core/records/SharedJson.hh"
#include "core/records/V1290.hh"

namespace ZANT {

// The DAQ's read-out of one trigger.
class Trigger {
 public:
  Trigger() {}

  // Records are made and freed by the ten thousand with each spill (RecordBlocks).
  static void* operator new(size_t size) { return RecordBlocks::Allocate(size); }
  static void operator delete(void* block, size_t size) noexcept {
    RecordBlocks::Free(block, size);
  }
  // For a type derived with an alignment above RecordBlocks::kAlignment; of the two
  // deletes, a delete expression calls the unsized one.
  static void* operator new(size_t size, std::align_val_t alignment) {
    return RecordBlocks::Allocate(size, alignment);
  }
  static void operator delete(void* block, std::align_val_t alignment) noexcept {
    RecordBlocks::Free(block, alignment);
  }
  static void operator delete(void* block, size_t size, std::align_val_t alignment) noexcept {
    RecordBlocks::Free(block, size, alignment);
  }

  // A copy of the trigger's V1290 hits.
  std::vector<V1290> GetV1290Array() const { return _v1290; }
  std::vector<V1290>* GetV1290ArrayPtr() { return &_v1290; }
  void SetV1290Array(std::vector<V1290> hits) { _v1290 = std::move(hits); }

  // Members the model does not read, and known ones that came empty; written back as they
  // came.
  const Json::Value& GetOtherMembers() const { return _other_members.Get(); }
  void SetOtherMembers(const Json::Value& members) { _other_members.Set(members); }
  void SetOtherMembers(Json::Value&& members) { _other_members.Set(std::move(members)); }

 private:
  std::vector<V1290> _v1290;
  SharedJson _other_members = SharedJson::EmptyObject();
};

}  // namespace ZANT

#endif
