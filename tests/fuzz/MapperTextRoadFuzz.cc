// Fuzz target: the mapper's whole native road for JSON text, as process_pyobj takes it for
// a Python string: the factory's text-to-Data conversion, MapCppReconSetup::_process, and
// on a failure of either, MapBase::HandleException. The interpreter is not started: this
// road does not call it.
//
// For every input:
//   - no exception leaves the road (HandleException included) and the process survives;
//   - the input ends as a record with a spill, which can be written as a document;
//   - a refused input ends with the refusal's what() text as the last entry of
//     errors.MapCppReconSetup: on an empty spill when the text did not convert, and on the
//     record's own document when _process refused it;
//   - an accepted physics-event spill has one numbered, fully equipped recon event per
//     trigger.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "core/records/Data.hh"
#include "core/services/CppErrorHandler.hh"
#include "core/services/Exception.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "modules/reconsetup/MapCppReconSetup.hh"
#include "pyedge/converter/ConverterFactory.hh"
#include "tests/fuzz/FuzzCheck.hh"

namespace {

using ZANT::ConverterFactory;
using ZANT::Data;
using ZANT::MapCppReconSetup;
namespace Exceptions = ZANT::Exceptions;

const char kClassName[] = "MapCppReconSetup";

std::string Show(const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, document);
  return text.size() > 2000 ? text.substr(0, 2000) + "..." : text;
}

Json::Value Document(const Data& data) {
  try {
    // The converter the factory uses for this pair, which takes a pointer to const.
    const std::unique_ptr<Json::Value> document(ZANT::CppJsonSpillConverter().convert(&data));
    ZANT_FUZZ_CHECK(document != nullptr, "no document for a record");
    return *document;
  } catch (const std::exception& exc) {
    ZANT_FUZZ_CHECK(false, std::string("a record could not be written: ") + exc.what());
  }
}

// What the error handler makes of a document, or of an empty spill's where it cannot
// enter the error in it: what HandleException must hand back.
Json::Value WithError(const Json::Value& document, std::exception& exc) {
  ZANT::CppErrorHandler* handler = ZANT::CppErrorHandler::getInstance();
  try {
    return handler->HandleStdExc(document, exc, kClassName);
  } catch (const Exceptions::Exception&) {
    Data empty;
    empty.SetSpill(new ZANT::Spill());
    return handler->HandleStdExc(Document(empty), exc, kClassName);
  }
}

void CheckPrepared(const Data& data, const Json::Value& written) {
  const ZANT::Spill& spill = *data.GetSpill();
  if (spill.GetDAQData() == nullptr || spill.GetDaqEventType() != "physics_event") return;
  const std::vector<ZANT::Trigger*>& triggers = spill.GetDAQData()->GetTriggerArray();
  const std::vector<ZANT::ReconEvent*>* events = spill.GetReconEvents();
  ZANT_FUZZ_CHECK(events != nullptr && events->size() == triggers.size(),
                  "one recon event per trigger: " + Show(written));
  for (size_t i = 0; i < triggers.size(); ++i) {
    const ZANT::ReconEvent* event = (*events)[i];
    ZANT_FUZZ_CHECK(event != nullptr && event->HasPartEventNumber() &&
                        event->GetPartEventNumber() ==
                            triggers[i]->GetV1290Array().at(0).GetPartEventNumber(),
                    "event " + std::to_string(i) + " numbered from its trigger: " + Show(written));
    ZANT_FUZZ_CHECK(event->GetTOFEvent() && event->GetTriggerEvent() && event->GetSciFiEvent() &&
                        event->GetCkovEvent() && event->GetKLEvent() && event->GetEMREvent() &&
                        event->GetGlobalEvent() && event->GetCutEvent() &&
                        event->GetCutsList() && event->GetCutsList()->empty(),
                    "event " + std::to_string(i) + " fully equipped: " + Show(written));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const MapCppReconSetup* const mapper = new MapCppReconSetup();
  std::string text(reinterpret_cast<const char*>(bytes), size);

  // As process_pyobj: the record is owned here until it is handed on; HandleException
  // replaces it.
  Data* cpp_data = nullptr;
  bool refused = false;
  std::string refusal;
  Json::Value expected;  // what a refusal by _process must come back as
  try {
    cpp_data = ConverterFactory().convert<std::string, Data>(&text);
    const Json::Value before = Document(*cpp_data);
    try {
      mapper->_process(cpp_data);
    } catch (std::exception& exc) {
      expected = WithError(before, exc);
      throw;
    }
  } catch (Exceptions::Exception& exc) {
    refused = true;
    refusal = exc.what();
    mapper->HandleException(&cpp_data, &exc, kClassName);
  } catch (std::exception& exc) {
    refused = true;
    refusal = exc.what();
    mapper->HandleException(&cpp_data, &exc, kClassName);
  }
  const std::unique_ptr<Data> result(cpp_data);

  ZANT_FUZZ_CHECK(result != nullptr && result->GetSpill() != nullptr,
                  "the road ended without a record");
  const Json::Value written = Document(*result);
  if (!refused) {
    CheckPrepared(*result, written);
    return 0;
  }

  const Json::Value& entries = written["errors"][kClassName];
  ZANT_FUZZ_CHECK(entries.isArray() && !entries.empty() &&
                      entries[entries.size() - 1] == Json::Value(refusal),
                  "the refusal \"" + refusal + "\" is the last error entry: " + Show(written));
  if (!expected.isNull()) {
    ZANT_FUZZ_CHECK(written == expected,
                    "refused by _process: " + Show(written) + "\n  expected: " + Show(expected));
  } else {
    Json::Value empty_with_error(Json::objectValue);
    empty_with_error["spill_number"] = 0;
    empty_with_error["daq_event_type"] = "";
    empty_with_error["errors"][kClassName].append(refusal);
    ZANT_FUZZ_CHECK(written == empty_with_error, "not converted: " + Show(written));
  }
  return 0;
}
