/*
 * Builds physics spills of made-up but repeatable data as jsoncpp values, and renders them as
 * text. Document starts a fresh generator on each call and draws all hit values from it in a fixed
 * order, so the same trigger count gives the same document. Text serialises what Document returns.
 */
#include "bench/BenchSpills.hh"

#include <cstdint>
#include <memory>

#include <json/writer.h>

namespace ZANT {
namespace bench {

namespace {

// A small linear congruential generator: the values only need to look like read-out.
class Generator {
 public:
  // Both bounds are included: Next(1, 8) takes the remainder modulo 8, 0 to 7, and adds 1. The
  // shift keeps the top 31 bits, since the low bits of such a generator repeat quickly.
  int Next(int low, int high) {
    _state = _state * 6364136223846793005ULL + 1442695040888963407ULL;
    return low + static_cast<int>((_state >> 33) % static_cast<uint64_t>(high - low + 1));
  }

 private:
  uint64_t _state = 0x2545F4914F6CDD1DULL;
};

const char* const kDetectors[] = {"tof0", "tof1", "tof2"};

Json::Value Hit(Generator* random, int part_event_number) {
  Json::Value hit(Json::objectValue);
  const int leading = random->Next(0, 60000);
  hit["part_event_number"] = part_event_number;
  hit["phys_event_number"] = 0;
  hit["channel"] = random->Next(0, 31);
  hit["geo"] = random->Next(1, 8);
  hit["bunch_id"] = random->Next(0, 4095);
  hit["ldc_id"] = random->Next(0, 3);
  hit["equip_type"] = 102;
  hit["leading_time"] = leading;
  // Drawn as an offset, so the trailing edge falls 20 to 400 after the leading one.
  hit["trailing_time"] = leading + random->Next(20, 400);
  hit["trigger_time_tag"] = random->Next(0, 1 << 27);
  hit["detector"] = kDetectors[random->Next(0, 2)];
  return hit;
}

}  // namespace

Json::Value BenchSpills::Document(int n_triggers) {
  Generator random;
  Json::Value triggers(Json::arrayValue);
  for (int i = 0; i < n_triggers; ++i) {
    Json::Value hits(Json::arrayValue);
    for (int h = 0; h < 4; ++h) hits.append(Hit(&random, i));
    Json::Value trigger(Json::objectValue);
    trigger["V1290"] = std::move(hits);
    triggers.append(std::move(trigger));
  }
  Json::Value spill(Json::objectValue);
  spill["spill_number"] = 0;
  spill["daq_event_type"] = "physics_event";
  spill["daq_data"]["trigger"] = std::move(triggers);
  return spill;
}

std::string BenchSpills::Text(int n_triggers) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, Document(n_triggers));
}

}  // namespace bench
}  // namespace ZANT
