#ifndef ZANT_CORE_SPILLJSON_SPILLTEXTREADER_HH
#define ZANT_CORE_SPILLJSON_SPILLTEXTREADER_HH

#include <cstddef>
#include <memory>
#include <string>

#include "core/records/Data.hh"

namespace ZANT {

// Reads the JSON text of a spill straight into a Data record, in one pass with no document
// built: the same record that JsonWrapper::StringToJson and JsonCppSpillConverter make of
// the text (the members the model does not read kept flat, in one store for the spill), so
// that everything written of it is the same. It reads the common shapes only and gives up
// on anything else: text the strict reader would not take, a known member of the wrong
// type, recon events or errors in the input, duplicate names. Where it gives up, the text
// road says what it makes of the text, errors included.
class SpillTextReader {
 public:
  SpillTextReader() = delete;

  // The record of text, or null where the reader gives the text up. Throws std::bad_alloc.
  static std::unique_ptr<Data> Read(const char* text, std::size_t size);
  static std::unique_ptr<Data> Read(const std::string& text) {
    return Read(text.data(), text.size());
  }
  // For tests: Read, with *copied set to the bytes of kept text that the reader copied on
  // from where it first wrote them: about the kept text's size, however deep it nests.
  static std::unique_ptr<Data> Read(const char* text, std::size_t size, std::size_t* copied);
};

}  // namespace ZANT

#endif
