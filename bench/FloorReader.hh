#ifndef ZANT_BENCH_FLOORREADER_HH
#define ZANT_BENCH_FLOORREADER_HH

#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

namespace ZANT {
namespace bench {

// jsoncpp's own reader, set as strict as JsonWrapper::StringToJson sets it, with nothing
// of ours before or after it: the floor that the text and dict roads are measured against.
class FloorReader {
 public:
  FloorReader();

  // Parses the text [begin, end) into *document; false with *errors set where jsoncpp
  // refuses it.
  bool Parse(const char* begin, const char* end, Json::Value* document,
             std::string* errors) const;

 private:
  std::unique_ptr<Json::CharReader> _reader;
};

}  // namespace bench
}  // namespace ZANT

#endif
