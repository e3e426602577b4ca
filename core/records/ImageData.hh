#ifndef ZANT_CORE_RECORDS_IMAGEDATA_HH
#define ZANT_CORE_RECORDS_IMAGEDATA_HH

#include "core/records/OpaqueRecord.hh"

namespace ZANT {

// An image of the detectors' state. Its members are kept as they came.
class ImageData : public OpaqueRecord {
 public:
  ImageData() {}
  explicit ImageData(const Json::Value& content) : OpaqueRecord(content) {}
};

}  // namespace ZANT

#endif
