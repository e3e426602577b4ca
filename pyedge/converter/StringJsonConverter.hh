/*
 * Declares the parsing step that StringDataConverter runs first; each successful call yields a new
 * document, which that caller owns while the record is built from it.
 */
#ifndef ZANT_PYEDGE_CONVERTER_STRINGJSONCONVERTER_HH
#define ZANT_PYEDGE_CONVERTER_STRINGJSONCONVERTER_HH

#include <string>

#include <json/value.h>

#include "interfaces/converter/ConverterBase.hh"

namespace ZANT {

// JSON text to a JSON document.
class StringJsonConverter : public ConverterBase<std::string, Json::Value> {
 public:
  StringJsonConverter() : ConverterBase<std::string, Json::Value>("StringJsonConverter") {}

  Json::Value* _convert(const std::string* text) const override;
};

}  // namespace ZANT

#endif
