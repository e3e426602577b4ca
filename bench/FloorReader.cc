/*
 * Builds the strict reader once, at construction, and hands each Parse straight to it, passing
 * back jsoncpp's own result and errors.
 */
#include "bench/FloorReader.hh"

#include "core/services/JsonWrapper.hh"

namespace ZANT {
namespace bench {

FloorReader::FloorReader() : _reader(JsonWrapper::NewStrictJsoncppReader()) {}

bool FloorReader::Parse(const char* begin, const char* end, Json::Value* document,
                        std::string* errors) const {
  return _reader->parse(begin, end, document, errors);
}

}  // namespace bench
}  // namespace ZANT
