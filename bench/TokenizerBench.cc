// The strict reader's tokenizer (RapidJSON) beside simdjson's, on the spill files that
// tools/bench maps, single thread: how fast each reads a spill line, and where simdjson's
// reading would not be the strict reader's. Run through `tools/bench --tokenizer`; never
// part of the tests, and built only where simdjson is installed.
//
//   zant-bench-tokenizer [--repeat N] FILE...
//
// First the agreement table: texts on the edges of the strict reader's rules, each read by
// the strict reader and by simdjson's DOM parser and its On-Demand API, walked as a
// replacement would walk them, with the events each hands a sink. Then, for each file (JSON
// lines), the best of N passes over all its lines of each road, in MB/s of the file's bytes.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/records/Data.hh"
#include "core/services/JsonWrapper.hh"
#include "core/services/StrictJsonReader.hh"
#include "core/spilljson/SpillTextReader.hh"

// The name of the kernel that this file's On-Demand code is compiled for.
#define ZANT_BENCH_NAME_OF_MACRO(name) #name
#define ZANT_BENCH_NAME_OF(name) ZANT_BENCH_NAME_OF_MACRO(name)

namespace {

using JsonWrapper::JsonNumber;
using JsonWrapper::StrictJsonReader;
using JsonWrapper::StrictJsonSink;

// Keeps the compiler from seeing what p points to, so that a sink's calls stay virtual on
// every road, as they are in the strict reader's library.
template <typename T>
T* Opaque(T* p) {
  asm volatile("" : "+r"(p));
  return p;
}

// The sink that does nothing but count: the tokenizer alone.
class CountingSink : public StrictJsonSink {
 public:
  bool Null() override { return Count(); }
  bool Bool(bool) override { return Count(); }
  bool Number(const JsonNumber&, std::string_view) override { return Count(); }
  bool String(std::string_view) override { return Count(); }
  bool StartObject() override { return Count(); }
  bool Key(std::string_view) override { return Count(); }
  bool EndObject() override { return Count(); }
  bool StartArray() override { return Count(); }
  bool EndArray() override { return Count(); }
  std::uint64_t events = 0;

 private:
  bool Count() {
    ++events;
    return true;
  }
};

// The sink that writes every event down, for the agreement table. A number is its kind and
// value (a double's bits, in %a); an integer's text too, which the spill reader writes out
// as it came, where a double is written from its value.
class RecordingSink : public StrictJsonSink {
 public:
  bool Null() override { return Add("null"); }
  bool Bool(bool value) override { return Add(value ? "true" : "false"); }
  bool Number(const JsonNumber& number, std::string_view text) override {
    char shown[64];
    switch (number.kind) {
      case JsonNumber::kInt:
        std::snprintf(shown, sizeof shown, "int %" PRId64, number.int_value);
        return Add(std::string(shown) + " '" + std::string(text) + "'");
      case JsonNumber::kUInt:
        std::snprintf(shown, sizeof shown, "uint %" PRIu64, number.uint_value);
        return Add(std::string(shown) + " '" + std::string(text) + "'");
      case JsonNumber::kDouble:
        std::snprintf(shown, sizeof shown, "double %a", number.double_value);
        return Add(shown);
    }
    return false;
  }
  bool String(std::string_view value) override { return Add("s" + Hex(value)); }
  bool StartObject() override { return Add("{"); }
  bool Key(std::string_view name) override { return Add("k" + Hex(name)); }
  bool EndObject() override { return Add("}"); }
  bool StartArray() override { return Add("["); }
  bool EndArray() override { return Add("]"); }
  std::string events;

 private:
  bool Add(const std::string& event) {
    events += event;
    events += ' ';
    return true;
  }
  // Strings as their bytes, so that invalid UTF-8 shows.
  static std::string Hex(std::string_view bytes) {
    std::string shown;
    char byte[4];
    for (const char c : bytes) {
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
      shown += byte;
    }
    return shown;
  }
};

// The events of a simdjson DOM element, handed to the sink as the strict reader hands
// them: what replacing RapidJSON under the strict reader would cost. An integer's text is
// made again from its value (the DOM keeps no text), which JSON's form makes exact but
// for "-0".
bool Walk(simdjson::dom::element element, StrictJsonSink* sink) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      if (!sink->StartArray()) return false;
      const simdjson::dom::array entries(element.get_array().value_unsafe());
      for (simdjson::dom::element entry : entries) {
        if (!Walk(entry, sink)) return false;
      }
      return sink->EndArray();
    }
    case element_type::OBJECT: {
      if (!sink->StartObject()) return false;
      const simdjson::dom::object members(element.get_object().value_unsafe());
      for (simdjson::dom::key_value_pair member : members) {
        if (!sink->Key(member.key) || !Walk(member.value, sink)) return false;
      }
      return sink->EndObject();
    }
    case element_type::INT64:
    case element_type::UINT64: {
      JsonNumber number;
      char text[24];
      std::to_chars_result written;
      if (element.type() == element_type::INT64) {
        number.int_value = element.get_int64().value_unsafe();
        written = std::to_chars(text, text + sizeof text, number.int_value);
      } else {
        number.kind = JsonNumber::kUInt;
        number.uint_value = element.get_uint64().value_unsafe();
        written = std::to_chars(text, text + sizeof text, number.uint_value);
      }
      return sink->Number(number, std::string_view(text, written.ptr - text));
    }
    case element_type::DOUBLE: {
      JsonNumber number;
      number.kind = JsonNumber::kDouble;
      number.double_value = element.get_double().value_unsafe();
      return sink->Number(number, std::string_view());  // a double's text goes unused
    }
    case element_type::STRING:
      return sink->String(element.get_string().value_unsafe());
    case element_type::BOOL:
      return sink->Bool(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return sink->Null();
  }
  return false;
}

// The same over simdjson's On-Demand API, which reads as it is walked; an integer's text
// is its token, as RapidJSON hands it.
// A scalar's event, of a value or of a document whose root is a scalar. Inlined, as
// simdjson's own calls are: a call here halves On-Demand's speed.
template <typename Value>
simdjson_inline bool WalkOnDemandScalar(Value* value, simdjson::ondemand::json_type type,
                                        StrictJsonSink* sink) {
  using simdjson::ondemand::json_type;
  switch (type) {
    case json_type::number: {
      const std::string_view token = value->raw_json_token();
      simdjson::ondemand::number read;
      if (value->get_number().get(read)) return false;
      JsonNumber number;
      std::string_view text = token.substr(0, token.find_last_not_of(" \t\r\n") + 1);
      if (read.is_int64()) {
        number.int_value = read.get_int64();
      } else if (read.is_uint64()) {
        number.kind = JsonNumber::kUInt;
        number.uint_value = read.get_uint64();
      } else {
        number.kind = JsonNumber::kDouble;
        number.double_value = read.get_double();
        text = std::string_view();
      }
      return sink->Number(number, text);
    }
    case json_type::string: {
      std::string_view text;
      return !value->get_string().get(text) && sink->String(text);
    }
    case json_type::boolean: {
      bool flag;
      return !value->get_bool().get(flag) && sink->Bool(flag);
    }
    case json_type::null: {
      bool null = false;
      return !value->is_null().get(null) && null && sink->Null();
    }
    default:
      return false;
  }
}

bool WalkOnDemand(simdjson::ondemand::value value, StrictJsonSink* sink) {
  using simdjson::ondemand::json_type;
  json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case json_type::array: {
      simdjson::ondemand::array array;
      if (value.get_array().get(array) || !sink->StartArray()) return false;
      for (auto entry : array) {
        simdjson::ondemand::value inner;
        if (entry.get(inner) || !WalkOnDemand(inner, sink)) return false;
      }
      return sink->EndArray();
    }
    case json_type::object: {
      simdjson::ondemand::object object;
      if (value.get_object().get(object) || !sink->StartObject()) return false;
      for (auto member : object) {
        std::string_view name;
        simdjson::ondemand::value inner;
        if (member.unescaped_key().get(name) || !sink->Key(name)) return false;
        if (member.value().get(inner) || !WalkOnDemand(inner, sink)) return false;
      }
      return sink->EndObject();
    }
    default:
      return WalkOnDemandScalar(&value, type, sink);
  }
}

// Whether the On-Demand walk has read the document to its end: text after the root value is
// an error, as it is to the strict reader.
bool AtEnd(simdjson::ondemand::document* document) {
  return document->current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// Reads a whole text On-Demand, handing its events to the sink.
bool ReadOnDemand(simdjson::ondemand::parser* parser, const simdjson::padded_string& text,
                  StrictJsonSink* sink) {
  simdjson::ondemand::document document;
  if (parser->iterate(text).get(document)) return false;
  bool scalar = false;
  if (document.is_scalar().get(scalar)) return false;
  if (scalar) {
    simdjson::ondemand::json_type type;
    return !document.type().get(type) && WalkOnDemandScalar(&document, type, sink) &&
           AtEnd(&document);
  }
  simdjson::ondemand::value root;
  return !document.get_value().get(root) && WalkOnDemand(root, sink) && AtEnd(&document);
}

// A DOM parser that refuses nesting where the strict reader does.
std::unique_ptr<simdjson::dom::parser> NewDomParser() {
  std::unique_ptr<simdjson::dom::parser> parser(new simdjson::dom::parser());
  if (parser->allocate(1 << 16, JsonWrapper::kMaxNesting)) std::abort();
  return parser;
}

// The short name of a simdjson error: the errors a line's reading meets.
const char* ErrorName(simdjson::error_code error) {
  switch (error) {
    case simdjson::NUMBER_ERROR:
      return "NUMBER_ERROR";
    case simdjson::STRING_ERROR:
      return "STRING_ERROR";
    case simdjson::UTF8_ERROR:
      return "UTF8_ERROR";
    case simdjson::UNESCAPED_CHARS:
      return "UNESCAPED_CHARS";
    case simdjson::TAPE_ERROR:
      return "TAPE_ERROR";
    case simdjson::DEPTH_ERROR:
      return "DEPTH_ERROR";
    case simdjson::EMPTY:
      return "EMPTY";
    case simdjson::T_ATOM_ERROR:
      return "T_ATOM_ERROR";
    case simdjson::F_ATOM_ERROR:
      return "F_ATOM_ERROR";
    case simdjson::N_ATOM_ERROR:
      return "N_ATOM_ERROR";
    case simdjson::TRAILING_CONTENT:
      return "TRAILING_CONTENT";
    default:
      return simdjson::error_message(error);
  }
}

// How a simdjson road's reading of a text compares with the strict reader's.
const char* Verdict(bool strict, const RecordingSink& strict_events, bool read,
                    const RecordingSink& events) {
  if (strict != read) return strict ? "REFUSES" : "ACCEPTS";
  if (strict && strict_events.events != events.events) return "DIFFER";
  return "same";
}

// The agreement table: the strict reader and the DOM walk on each text.
void PrintAgreement() {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string nested_ok =
      std::string(JsonWrapper::kMaxNesting, '[') + std::string(JsonWrapper::kMaxNesting, ']');
  const std::string nested_deep = "[" + nested_ok + "]";
  const std::vector<Case> cases = {
      {"a spill's shape",
       R"({"daq_data":{"trigger":[{"V1290":[{"channel":3,"detector":"tof1"}]}]},"spill_number":7})"},
      {"scalar root", "17"},
      {"white space around", " \t\r\n{ \"a\" : [ 1 , null ] }\n "},
      {"duplicate names", R"({"a":1,"a":2})"},
      {"integer zero, negative", "[-0]"},
      {"double zero, negative", "[-0.0]"},
      {"exponent forms", "[1E5,1.0e+2,1e-2,0.5]"},
      {"largest int64", "[9223372036854775807,-9223372036854775808]"},
      {"uint64 range", "[9223372036854775808,18446744073709551615]"},
      {"past 64 bits, positive", "[18446744073709551616]"},
      {"past 64 bits, negative", "[-9223372036854775809]"},
      {"a long integer", "[12345678901234567890123]"},
      {"double out of range", "[1e309]"},
      {"double underflow", "[1e-400]"},
      {"smallest subnormal", "[4.9e-324]"},
      {"long mantissa",
       "[0.1000000000000000055511151231257827021181583404541015625000000000000001]"},
      {"halfway, to even", "[9007199254740993.0]"},
      {"past halfway, far digits", "[9007199254740993.00000000000000000001]"},
      {"smallest normal, hard", "[2.2250738585072011e-308]"},
      {"big integer with exponent", "[123456789012345678901234567890e-10]"},
      {"long double out of range", "[1" + std::string(400, '0') + ".0]"},
      {"leading zero", "[01,-01]"},
      {"bare minus", "[-]"},
      {"bare exponent", "[1e]"},
      {"bare fraction", "[1.]"},
      {"plus sign", "[+1]"},
      {"NaN, Infinity", "[NaN,Infinity]"},
      {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])"},
      {"escaped NUL", R"(["a\u0000b"])"},
      {"raw NUL", std::string("[\"a\0b\"]", 7)},
      {"NUL after the root", std::string("[]\0", 3)},
      {"lone high surrogate", R"(["\ud800"])"},
      {"lone low surrogate", R"(["\udc00"])"},
      {"reversed surrogates", R"(["\udc00\ud800"])"},
      {"invalid UTF-8 byte", "[\"\xff\"]"},
      {"overlong UTF-8", "[\"\xc0\xaf\"]"},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]"},
      {"invalid UTF-8 in a name", "{\"\xfe\":1}"},
      {"byte order mark", "\xef\xbb\xbf{}"},
      {"raw control byte", "[\"a\tb\"]"},
      {"nesting at the limit", nested_ok},
      {"nesting past the limit", nested_deep},
      {"trailing comma", "[1,]"},
      {"text after the root", "{} x"},
      {"two roots", "{}{}"},
      {"empty text", ""},
      {"white space only", " "},
      {"form feed as space", "\f[]"},
      {"comment", "[] //"},
  };
  const std::unique_ptr<simdjson::dom::parser> dom = NewDomParser();
  simdjson::ondemand::parser on_demand;
  if (on_demand.allocate(1 << 16, JsonWrapper::kMaxNesting)) std::abort();
  std::printf("%-26s %-8s %-16s %-7s %-9s %s\n", "text", "strict", "simdjson DOM", "events",
              "On-Demand", "events");
  int differences = 0;
  for (const Case& c : cases) {
    RecordingSink strict_events, dom_events, on_demand_events;
    const bool strict = StrictJsonReader::Read(c.text, &strict_events);
    simdjson::dom::element root;
    const simdjson::error_code error = dom->parse(c.text).get(root);
    const bool dom_read = !error && Walk(root, &dom_events);
    const simdjson::padded_string padded(c.text);
    const bool on_demand_read = ReadOnDemand(&on_demand, padded, &on_demand_events);
    const char* const dom_verdict = Verdict(strict, strict_events, dom_read, dom_events);
    const char* const on_demand_verdict =
        Verdict(strict, strict_events, on_demand_read, on_demand_events);
    differences += std::strcmp(dom_verdict, "same") != 0;
    std::printf("%-26s %-8s %-16s %-7s %-9s %s\n", c.what, strict ? "accepts" : "refuses",
                error      ? ErrorName(error)
                : dom_read ? "accepts"
                           : "walk stops",
                dom_verdict, on_demand_read ? "accepts" : "refuses", on_demand_verdict);
    for (const RecordingSink* other : {&dom_events, &on_demand_events}) {
      if (strict && other->events != strict_events.events && !other->events.empty()) {
        std::printf("    strict:   %s\n    %s %s\n", strict_events.events.c_str(),
                    other == &dom_events ? "DOM:      " : "On-Demand:", other->events.c_str());
      }
    }
  }
  std::printf("%d of %zu texts read differently by the DOM walk\n\n", differences, cases.size());
}

std::vector<std::string> ReadLines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zant-bench-tokenizer: cannot read %s\n", path);
    std::exit(1);
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The best of repeat passes of pass, in seconds.
double Best(int repeat, const std::function<void()>& pass) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void Fail(const char* road, const char* path) {
  std::fprintf(stderr, "zant-bench-tokenizer: %s gave up a line of %s\n", road, path);
  std::exit(1);
}

void TimeFile(const char* path, int repeat) {
  const std::vector<std::string> lines = ReadLines(path);
  std::vector<simdjson::padded_string> padded;
  double megabytes = 0;
  for (const std::string& line : lines) {
    padded.emplace_back(line);
    megabytes += (line.size() + 1) / 1e6;
  }
  CountingSink counting;
  StrictJsonSink* const sink = Opaque(static_cast<StrictJsonSink*>(&counting));
  const std::unique_ptr<simdjson::dom::parser> dom = NewDomParser();
  simdjson::ondemand::parser on_demand;
  if (on_demand.allocate(1 << 16, JsonWrapper::kMaxNesting)) std::abort();

  struct Road {
    const char* name;
    std::function<void()> pass;
  };
  std::uint64_t strict_events = 0, walked_events = 0, on_demand_events = 0;
  const std::vector<Road> roads = {
      {"(a) strict reader, null sink",
       [&] {
         counting.events = 0;
         for (const std::string& line : lines) {
           if (!StrictJsonReader::Read(line, sink)) Fail("the strict reader", path);
         }
         strict_events = counting.events;
       }},
      {"(b) strict reader, SpillTextReader",
       [&] {
         for (const std::string& line : lines) {
           std::unique_ptr<ZANT::Data> data = ZANT::SpillTextReader::Read(line);
           if (!data) Fail("SpillTextReader", path);
           asm volatile("" : : "r"(data.get()) : "memory");
         }
       }},
      {"(c) simdjson DOM parse",
       [&] {
         for (const simdjson::padded_string& line : padded) {
           simdjson::dom::element root;
           if (dom->parse(line).get(root)) Fail("simdjson's DOM parser", path);
         }
       }},
      {"(d) simdjson DOM + walk, null sink",
       [&] {
         counting.events = 0;
         for (const simdjson::padded_string& line : padded) {
           simdjson::dom::element root;
           if (dom->parse(line).get(root) || !Walk(root, sink)) Fail("the DOM walk", path);
         }
         walked_events = counting.events;
       }},
      {"(d') as (d), line copied to padding",
       [&] {
         counting.events = 0;
         for (const std::string& line : lines) {
           simdjson::dom::element root;
           if (dom->parse(line.data(), line.size()).get(root) || !Walk(root, sink)) {
             Fail("the DOM walk", path);
           }
         }
         walked_events = counting.events;
       }},
      {"(e) simdjson On-Demand, null sink",
       [&] {
         counting.events = 0;
         for (const simdjson::padded_string& line : padded) {
           if (!ReadOnDemand(&on_demand, line, sink)) Fail("the On-Demand walk", path);
         }
         on_demand_events = counting.events;
       }},
  };
  std::printf("%s: %zu lines, %.1f MB\n", path, lines.size(), megabytes);
  double strict_seconds = 0;
  for (const Road& road : roads) {
    const double seconds = Best(repeat, road.pass);
    if (strict_seconds == 0) strict_seconds = seconds;
    std::printf("  %-36s %8.4f s %8.0f MB/s %6.2fx\n", road.name, seconds, megabytes / seconds,
                strict_seconds / seconds);
  }
  if (walked_events != strict_events || on_demand_events != strict_events) {
    std::fprintf(stderr,
                 "zant-bench-tokenizer: the walks handed %" PRIu64 " and %" PRIu64
                 " events where the strict reader handed %" PRIu64 "\n",
                 walked_events, on_demand_events, strict_events);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--repeat") == 0) {
    repeat = argc > 2 ? std::atoi(argv[2]) : 0;
    first = 3;
  }
  if (first >= argc || repeat < 1) {
    std::fprintf(stderr,
                 "zant-bench-tokenizer: usage: zant-bench-tokenizer [--repeat N>0] FILE...\n");
    return 2;
  }
  // The DOM parser picks its kernel as it runs; On-Demand is compiled for the one that the
  // build's flags allow (without them, the portable one).
  std::printf("simdjson %d.%d.%d: DOM on %s, On-Demand on %s\n\n", simdjson::SIMDJSON_VERSION_MAJOR,
              simdjson::SIMDJSON_VERSION_MINOR, simdjson::SIMDJSON_VERSION_REVISION,
              simdjson::get_active_implementation()->name().c_str(),
              ZANT_BENCH_NAME_OF(SIMDJSON_BUILTIN_IMPLEMENTATION));
  PrintAgreement();
  std::printf("best of %d passes over each file, one thread\n", repeat);
  for (int i = first; i < argc; ++i) TimeFile(argv[i], repeat);
  return 0;
}
