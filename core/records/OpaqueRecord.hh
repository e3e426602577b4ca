#ifndef ZANT_CORE_RECORDS_OPAQUERECORD_HH
#define ZANT_CORE_RECORDS_OPAQUERECORD_HH

#include <utility>

#include <json/value.h>

namespace ZANT {

// Base of the records that this library carries without interpreting: their content is a
// JSON value, copied deeply with the record.
class OpaqueRecord {
 public:
  OpaqueRecord() : _content(Json::objectValue) {}
  explicit OpaqueRecord(const Json::Value& content) : _content(content) {}
  virtual ~OpaqueRecord() {}

  const Json::Value& GetContent() const { return _content; }
  void SetContent(const Json::Value& content) { _content = content; }
  void SetContent(Json::Value&& content) { _content = std::move(content); }

 private:
  Json::Value _content;
};

}  // namespace ZANT

#endif
