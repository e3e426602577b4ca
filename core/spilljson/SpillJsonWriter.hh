#ifndef ZANT_CORE_SPILLJSON_SPILLJSONWRITER_HH
#define ZANT_CORE_SPILLJSON_SPILLJSONWRITER_HH

#include <string>

#include "core/records/Spill.hh"

namespace ZANT {

// Writes the JSON text of a spill's document straight from the record: the bytes that
// JsonTextWriter::WriteValue gives for the document CppJsonSpillConverter builds, which are
// Python's json.dumps with sorted keys and no spaces (docs/data-format.md), with no
// document built. The members the records kept and the
// model's own are merged in key order, the model's winning; kept values are written where
// they are held.
class SpillJsonWriter {
 public:
  // Appends the text to *text.
  static void Append(const Spill& spill, std::string* text);
};

}  // namespace ZANT

#endif
