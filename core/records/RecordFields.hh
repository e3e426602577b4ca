#ifndef ZANT_CORE_RECORDS_RECORDFIELDS_HH
#define ZANT_CORE_RECORDS_RECORDFIELDS_HH

#include <cstddef>
#include <iterator>
#include <string_view>

namespace ZANT {

// The members that the model reads itself, for each record of a spill's JSON form
// (docs/data-format.md): the readers and writers of the form all take their names from
// here. A record's Field values index kNames, which lists the names in the order of their
// bytes, the order in which they are written (checked below).

struct HitFields {
  enum Field : std::size_t { kPartEventNumber };
  static constexpr std::string_view kNames[] = {"part_event_number"};
  static constexpr std::string_view Name(Field field) { return kNames[field]; }
};

struct TriggerFields {
  enum Field : std::size_t { kV1290 };
  static constexpr std::string_view kNames[] = {"V1290"};
  static constexpr std::string_view Name(Field field) { return kNames[field]; }
};

struct DAQDataFields {
  enum Field : std::size_t { kTrigger };
  static constexpr std::string_view kNames[] = {"trigger"};
  static constexpr std::string_view Name(Field field) { return kNames[field]; }
};

struct ReconEventFields {
  enum Field : std::size_t {
    kCkovEvent,
    kCutEvent,
    kCutsList,
    kEMREvent,
    kGlobalEvent,
    kKLEvent,
    kPartEventNumber,
    kSciFiEvent,
    kTOFEvent,
    kTriggerEvent,
  };
  static constexpr std::string_view kNames[] = {
      "ckov_event", "cut_event",         "cuts_list",   "emr_event", "global_event",
      "kl_event",   "part_event_number", "scifi_event", "tof_event", "trigger_event"};
  static constexpr std::string_view Name(Field field) { return kNames[field]; }
};

struct SpillFields {
  enum Field : std::size_t { kDaqData, kDaqEventType, kErrors, kReconEvents, kSpillNumber };
  static constexpr std::string_view kNames[] = {"daq_data", "daq_event_type", "errors",
                                                "recon_events", "spill_number"};
  static constexpr std::string_view Name(Field field) { return kNames[field]; }
};

namespace record_fields_detail {

template <class Fields>
constexpr bool InByteOrder() {
  for (std::size_t i = 1; i < std::size(Fields::kNames); ++i) {
    if (!(Fields::kNames[i - 1] < Fields::kNames[i])) return false;
  }
  return true;
}

static_assert(InByteOrder<HitFields>() && InByteOrder<TriggerFields>() &&
                  InByteOrder<DAQDataFields>() && InByteOrder<ReconEventFields>() &&
                  InByteOrder<SpillFields>(),
              "a record's fields are listed in the order of their names' bytes");
static_assert(std::size(ReconEventFields::kNames) == ReconEventFields::kTriggerEvent + 1 &&
                  std::size(SpillFields::kNames) == SpillFields::kSpillNumber + 1,
              "every field has its name");

}  // namespace record_fields_detail

}  // namespace ZANT

#endif
