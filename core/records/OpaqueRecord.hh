#ifndef ZANT_CORE_RECORDS_OPAQUERECORD_HH
#define ZANT_CORE_RECORDS_OPAQUERECORD_HH

#include <cstddef>
#include <new>
#include <utility>

#include <json/value.h>

#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/RecordBlockAllocated.hh"

namespace ZANT {

// Base of the records that this library carries without interpreting: their content is a
// JSON value held flat, as its text, shared between copies of the record until one is given
// another. A new record holds an empty object.
class OpaqueRecord : public RecordBlockAllocated {
 public:
  OpaqueRecord() {}
  explicit OpaqueRecord(const Json::Value& content) : _content(FlatFromJson(content)) {}
  virtual ~OpaqueRecord() {}

  // A new value made from the flat text each time it is asked for: keep it rather than ask
  // again.
  Json::Value GetContent() const { return FlatToJson(_content); }
  void SetContent(const Json::Value& content) { _content = FlatFromJson(content); }

  // The same content as it is held, for the readers and writers of the JSON form.
  const FlatValue& GetFlatContent() const { return _content; }
  void SetFlatContent(FlatValue content) { _content = std::move(content); }

 private:
  FlatValue _content;
};

}  // namespace ZANT

#endif
