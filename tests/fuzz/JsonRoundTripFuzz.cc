// Fuzz target: JSON text through the strict reader and the two spill converters.
//
// For every input:
//   - StringToJson either returns a document or throws our own Exceptions::Exception;
//     nothing else (a jsoncpp exception, a crash) may come out of it;
//   - a text it accepts is JSON by RapidJSON's strict grammar, whole: no NUL byte, after
//     which the text would go unread, and no number that JSON does not allow;
//   - a document that was read, written out as text and read again, is the same document;
//   - JsonCppSpillConverter either builds a Data or throws our own exception;
//   - a Data that was built writes back the document it came from, with nothing lost (only
//     the defaults of the two members the spill always has are added), and that document
//     converts again to the same document; a copy of the record writes the same document;
//   - the text written straight from the record (SpillJsonWriter) is, byte for byte, that
//     of the written document as the value writer (JsonTextWriter) gives it, and reads back
//     as that document;
//   - the quick reader (SpillTextReader) gives up every text that the reader or the spill
//     converter refuses, and the record it makes of any other is written to the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/reader.h>

#include <json/value.h>
#include <json/writer.h>

#include "core/records/Data.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonTextWriter.hh"
#include "core/services/JsonWrapper.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "core/spilljson/SpillJsonWriter.hh"
#include "core/spilljson/SpillTextReader.hh"
#include "tests/fuzz/FuzzCheck.hh"

namespace {

using ZANT::CppJsonSpillConverter;
using ZANT::Data;
using ZANT::JsonCppSpillConverter;
using ZANT::JsonTextWriter;
using ZANT::SpillJsonWriter;
using ZANT::SpillTextReader;
namespace Exceptions = ZANT::Exceptions;

std::string Write(const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, document);
}

// Text of a document for a failure report, cut to a readable length.
std::string Show(const Json::Value& document) {
  const std::string text = Write(document);
  return text.size() > 2000 ? text.substr(0, 2000) + "..." : text;
}

// What the spill converter must write for a document it accepted.
Json::Value WithSpillDefaults(const Json::Value& document) {
  Json::Value expected = document;
  if (!expected.isMember("spill_number")) expected["spill_number"] = 0;
  if (!expected.isMember("daq_event_type")) expected["daq_event_type"] = "";
  return expected;
}

// Whether RapidJSON's reader, strict by default, finds the text to be JSON. It stops at a
// NUL byte as at the end, so a text holding one is not. It also refuses a number beyond
// the range of a double ("0e400"), which JSON allows: the text is then taken as JSON as
// far as the reader read it. Read in place, in a copy: the reader's own stack is then
// never used (see FastJsonReader).
bool IsJsonByRapidJson(const std::string& text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
  std::vector<char> copy(text.c_str(), text.c_str() + text.size() + 1);
  rapidjson::InsituStringStream stream(copy.data());
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, ignore);
  return !result.IsError() || result.Code() == rapidjson::kParseErrorNumberTooBig;
}

std::unique_ptr<Json::Value> WriteSpill(const Data& data, const char* what) {
  std::unique_ptr<Json::Value> document;
  try {
    document.reset(CppJsonSpillConverter().convert(&data));
  } catch (const std::exception& exc) {
    ZANT_FUZZ_CHECK(false, std::string(what) + " could not be written: " + exc.what());
  }
  ZANT_FUZZ_CHECK(document != nullptr, what);
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);

  Json::Value document;
  try {
    document = JsonWrapper::StringToJson(text);
  } catch (const Exceptions::Exception&) {
    ZANT_FUZZ_CHECK(!SpillTextReader::Read(text), "the quick reader took a refused text");
    return 0;  // refused, as it may be; any other exception escapes and is a finding
  }
  ZANT_FUZZ_CHECK(IsJsonByRapidJson(text),
                  "accepted what is not JSON: " + text.substr(0, 2000));

  const std::string written = Write(document);
  Json::Value reread;
  try {
    reread = JsonWrapper::StringToJson(written);
  } catch (const Exceptions::Exception& exc) {
    ZANT_FUZZ_CHECK(false, "the written text of a document was refused: " +
                               std::string(exc.what()) + "\n  text: " + written.substr(0, 2000));
  }
  ZANT_FUZZ_CHECK(reread == document, "written and read again: " + Show(reread) +
                                          "\n  first read: " + Show(document));

  std::unique_ptr<Data> data;
  try {
    data.reset(JsonCppSpillConverter().convert(&document));
  } catch (const Exceptions::Exception&) {
    ZANT_FUZZ_CHECK(!SpillTextReader::Read(text), "the quick reader took a refused spill");
    return 0;  // not the document of a spill
  }
  ZANT_FUZZ_CHECK(data != nullptr && data->GetSpill() != nullptr, "a Data without a spill");

  const std::unique_ptr<Json::Value> first = WriteSpill(*data, "the record");
  ZANT_FUZZ_CHECK(*first == WithSpillDefaults(document),
                  "written: " + Show(*first) + "\n  read: " + Show(document));

  std::string direct;
  SpillJsonWriter::Append(*data->GetSpill(), &direct);
  std::string of_document;
  JsonTextWriter(&of_document).WriteValue(*first);
  ZANT_FUZZ_CHECK(direct == of_document,
                  "written from the record: " + direct.substr(0, 2000) +
                      "\n  from the document: " + of_document.substr(0, 2000));
  try {
    ZANT_FUZZ_CHECK(JsonWrapper::StringToJson(direct) == *first,
                    "the text written from the record reads back otherwise: " +
                        direct.substr(0, 2000) + "\n  document: " + Show(*first));
  } catch (const Exceptions::Exception& exc) {
    ZANT_FUZZ_CHECK(false, "the text written from the record was refused: " +
                               std::string(exc.what()) + "\n  text: " + direct.substr(0, 2000));
  }

  if (const std::unique_ptr<Data> quick = SpillTextReader::Read(text)) {
    std::string quick_text;
    SpillJsonWriter::Append(*quick->GetSpill(), &quick_text);
    ZANT_FUZZ_CHECK(quick_text == direct, "written from the quick reader's record: " +
                                              quick_text.substr(0, 2000) +
                                              "\n  from the text road's: " + direct.substr(0, 2000));
  }

  std::unique_ptr<Data> again;
  try {
    again.reset(JsonCppSpillConverter().convert(first.get()));
  } catch (const std::exception& exc) {
    ZANT_FUZZ_CHECK(false, std::string("a written document was refused: ") + exc.what() +
                               "\n  document: " + Show(*first));
  }
  const std::unique_ptr<Json::Value> second = WriteSpill(*again, "the record read again");
  ZANT_FUZZ_CHECK(*second == *first, "second: " + Show(*second) + "\n  first: " + Show(*first));

  const Data copy(*data);
  ZANT_FUZZ_CHECK(*WriteSpill(copy, "the copy") == *first, "the copy writes another document");
  return 0;
}
