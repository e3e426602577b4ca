#ifndef ZANT_CORE_RECORDS_TRIGGER_HH
#define ZANT_CORE_RECORDS_TRIGGER_HH

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include <json/value.h>

#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/RecordBlocks.hh"
#include "core/records/RecordFields.hh"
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
  // A new object made from the flat text each time it is asked for; anything but an object
  // sets no members.
  Json::Value GetOtherMembers() const { return FlatToJson(_other_members); }
  void SetOtherMembers(const Json::Value& members) {
    _other_members = FlatMembersFromJson(members, TriggerFields::kNames);
  }
  // The same members as they are held, for the readers and writers of the JSON form.
  const FlatMembers& GetFlatOtherMembers() const { return _other_members; }
  void SetFlatOtherMembers(FlatMembers members) { _other_members = std::move(members); }

 private:
  std::vector<V1290> _v1290;
  FlatMembers _other_members;
};

}  // namespace ZANT

#endif
