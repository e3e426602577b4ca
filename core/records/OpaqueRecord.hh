#ifndef ZANT_CORE_RECORDS_OPAQUERECORD_HH
#define ZANT_CORE_RECORDS_OPAQUERECORD_HH

#include <cstddef>
#include <new>
#include <utility>

#include <json/value.h>

#include "core/records/RecordBlocks.hh"
#include "core/records/SharedJson.hh"

namespace ZANT {

// Base of the records that this library carries without interpreting: their content is a
// JSON value, shared between copies of the record until one is given another.
class OpaqueRecord {
 public:
  OpaqueRecord() {}
  explicit OpaqueRecord(const Json::Value& content) { _content.Set(content); }
  virtual ~OpaqueRecord() {}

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

  const Json::Value& GetContent() const { return _content.Get(); }
  void SetContent(const Json::Value& content) { _content.Set(content); }
  void SetContent(Json::Value&& content) { _content.Set(std::move(content)); }

 private:
  SharedJson _content = SharedJson::EmptyObject();
};

}  // namespace ZANT

#endif
