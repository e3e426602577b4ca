#ifndef ZANT_CORE_SPILLJSON_SPILLJSONWRITER_HH
#define ZANT_CORE_SPILLJSON_SPILLJSONWRITER_HH

#include <cstddef>
#include <string>

#include "core/records/Spill.hh"

namespace ZANT {

// Writes the JSON text of a spill's document straight from the record, with no document
// built: Python's json.dumps of it with sorted keys and no spaces (docs/data-format.md).
// The members the records kept and the model's own are merged in key order, the model's
// winning; kept values are written where they are held. Its test holds the text against
// JsonTextWriter::WriteValue of a document built from the records' getters alone.
class SpillJsonWriter {
 public:
  // Where Write hands the text, in pieces in their order.
  class Sink {
   public:
    virtual void Take(const char* bytes, std::size_t size) = 0;

   protected:
    ~Sink() = default;
  };

  // Appends the text to *text.
  static void Append(const Spill& spill, std::string* text);
  // Appends the text of the spill's list of recon events, as Append writes it within the
  // spill's; nothing where the list is null.
  static void AppendReconEvents(const Spill& spill, std::string* text);
  // Hands the text to *sink in pieces of some tens of kilobytes, so that a large spill's
  // text can go straight into its final buffer, with no whole copy of it held on the way.
  static void Write(const Spill& spill, Sink* sink);
};

}  // namespace ZANT

#endif
