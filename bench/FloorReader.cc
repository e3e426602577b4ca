#include "bench/FloorReader.hh"

#include "core/services/JsonWrapper.hh"

namespace ZANT {
namespace bench {

FloorReader::FloorReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["stackLimit"] = JsonWrapper::kMaxNesting + 1;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  _reader.reset(builder.newCharReader());
}

bool FloorReader::Parse(const char* begin, const char* end, Json::Value* document,
                        std::string* errors) const {
  return _reader->parse(begin, end, document, errors);
}

}  // namespace bench
}  // namespace ZANT
