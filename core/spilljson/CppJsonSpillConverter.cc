#include "core/spilljson/CppJsonSpillConverter.hh"

#include <string>

#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "core/spilljson/SpillJsonWriter.hh"

namespace ZANT {

namespace {

const char kLocation[] = "CppJsonSpillConverter::_convert";

}  // namespace

// The records hold what the model does not read as text, so the document is read from the
// spill's text: one pass, with every member name shared, rather than a value built for each
// record and merged with the model's members.
Json::Value* CppJsonSpillConverter::_convert(const Data* data) const {
  const Spill* spill = data->GetSpill();
  if (spill == nullptr) {
    throw Exceptions::Exception(Exceptions::kRecoverable, "Data has no spill to write", kLocation);
  }
  std::string text;
  SpillJsonWriter::Append(*spill, &text);
  return new Json::Value(JsonWrapper::WrittenTextToJson(text));
}

}  // namespace ZANT
