// Google Benchmark timings of the native pieces of the mapper's road, beside the floors
// that the Python benchmark (bench_process.py) compares against. Run through
// `tools/bench --native`; never part of the tests.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <json/writer.h>

#include "bench/BenchSpills.hh"
#include "bench/FloorReader.hh"
#include "core/records/Data.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "core/spilljson/CppJsonSpillConverter.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "core/spilljson/SpillJsonWriter.hh"
#include "modules/reconsetup/MapCppReconSetup.hh"
#include "pyedge/converter/StringDataConverter.hh"

namespace {

using ZANT::Data;
using ZANT::bench::BenchSpills;

// The spill sizes of the benchmark table: triggers per spill.
void SpillSizes(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1)->Arg(100)->Arg(10000); }

// A record and a document as the text road makes them (StringToJson, then the spill
// converter), so that they hold what a mapper holds in practice.
std::unique_ptr<Data> MakeData(int n_triggers) {
  const std::string text = BenchSpills::Text(n_triggers);
  return std::unique_ptr<Data>(ZANT::StringDataConverter().convert(&text));
}

Json::Value MakeDocument(int n_triggers) {
  return JsonWrapper::StringToJson(BenchSpills::Text(n_triggers));
}

// jsoncpp's reader alone, set as strict as StringToJson sets it: the floor of JSON text.
void BM_JsoncppReader(benchmark::State& state) {
  const std::string text = BenchSpills::Text(static_cast<int>(state.range(0)));
  const ZANT::bench::FloorReader reader;
  for (auto _ : state) {
    Json::Value document;
    std::string errors;
    if (!reader.Parse(text.data(), text.data() + text.size(), &document, &errors)) {
      state.SkipWithError(errors.c_str());
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsoncppReader)->Apply(SpillSizes);

void BM_StringToJson(benchmark::State& state) {
  const std::string text = BenchSpills::Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json::Value document = JsonWrapper::StringToJson(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StringToJson)->Apply(SpillSizes);

// JSON text to Data: StringToJson and JsonCppSpillConverter, as the text road runs them.
void BM_StringDataConverter(benchmark::State& state) {
  const std::string text = BenchSpills::Text(static_cast<int>(state.range(0)));
  const ZANT::StringDataConverter converter;
  for (auto _ : state) {
    std::unique_ptr<Data> data(converter.convert(&text));
    benchmark::DoNotOptimize(data.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StringDataConverter)->Apply(SpillSizes);

void BM_JsonCppSpillConverter(benchmark::State& state) {
  const Json::Value document = MakeDocument(static_cast<int>(state.range(0)));
  const ZANT::JsonCppSpillConverter converter;
  for (auto _ : state) {
    std::unique_ptr<Data> data(converter.convert(&document));
    benchmark::DoNotOptimize(data.get());
  }
}
BENCHMARK(BM_JsonCppSpillConverter)->Apply(SpillSizes);

void BM_CppJsonSpillConverter(benchmark::State& state) {
  const std::unique_ptr<Data> data = MakeData(static_cast<int>(state.range(0)));
  const ZANT::CppJsonSpillConverter converter;
  for (auto _ : state) {
    std::unique_ptr<Json::Value> document(converter.convert(data.get()));
    benchmark::DoNotOptimize(document.get());
  }
}
BENCHMARK(BM_CppJsonSpillConverter)->Apply(SpillSizes);

// A record as the mapper hands it on: read from text, then given its recon events.
std::unique_ptr<Data> MakeProcessedData(int n_triggers) {
  std::unique_ptr<Data> data = MakeData(n_triggers);
  ZANT::MapCppReconSetup()._process(data.get());
  return data;
}

// jsoncpp's own writer on the document of a processed record, on one line: the reference
// for the spill writer below, whose text differs only in its doubles (the shortest digits)
// and DEL (escaped).
void BM_JsoncppWriter(benchmark::State& state) {
  const std::unique_ptr<Data> data = MakeProcessedData(static_cast<int>(state.range(0)));
  const std::unique_ptr<Json::Value> document(ZANT::CppJsonSpillConverter().convert(data.get()));
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = Json::writeString(builder, *document);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsoncppWriter)->Apply(SpillSizes);

// The text of the same document written straight from the record, as string_repr writes it.
void BM_SpillJsonWriter(benchmark::State& state) {
  const std::unique_ptr<Data> data = MakeProcessedData(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    ZANT::SpillJsonWriter::Append(*data->GetSpill(), &text);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SpillJsonWriter)->Apply(SpillSizes);

// One Json::Value copy: the floor of a "JsonCpp" capsule.
void BM_JsonValueCopy(benchmark::State& state) {
  const Json::Value document = MakeDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json::Value copy(document);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_JsonValueCopy)->Apply(SpillSizes);

// One Data copy: the floor of a ZANT::Data proxy.
void BM_DataCopy(benchmark::State& state) {
  const std::unique_ptr<Data> data = MakeData(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Data copy(*data);
    benchmark::DoNotOptimize(copy.GetSpill());
  }
}
BENCHMARK(BM_DataCopy)->Apply(SpillSizes);

// The mapper's algorithm; each run replaces the list the run before left on the spill.
void BM_Process(benchmark::State& state) {
  const std::unique_ptr<Data> data = MakeData(static_cast<int>(state.range(0)));
  const ZANT::MapCppReconSetup mapper;
  for (auto _ : state) {
    mapper._process(data.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Process)->Apply(SpillSizes);

// The error path on a record of the given size: document, error entry, rebuilt record.
// Each run starts from a fresh copy, made outside the timing.
void BM_HandleException(benchmark::State& state) {
  const std::unique_ptr<Data> original = MakeData(static_cast<int>(state.range(0)));
  const ZANT::MapCppReconSetup mapper;
  std::runtime_error error("trigger 3 has no V1290 hits");
  for (auto _ : state) {
    state.PauseTiming();
    Data* data = new Data(*original);
    state.ResumeTiming();
    mapper.HandleException(&data, &error, "MapCppReconSetup");
    state.PauseTiming();
    delete data;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandleException)->Apply(SpillSizes);

// The error path of an input that gave no record at all: the error on an empty spill.
void BM_HandleExceptionNoRecord(benchmark::State& state) {
  const ZANT::MapCppReconSetup mapper;
  ZANT::Exceptions::Exception error(ZANT::Exceptions::kRecoverable,
                                    "Could not parse PyObject as a valid data type",
                                    "PyObjectWrapper::lazy_unwrap");
  for (auto _ : state) {
    Data* data = nullptr;
    mapper.HandleException(&data, &error, "MapCppReconSetup");
    delete data;
  }
}
BENCHMARK(BM_HandleExceptionNoRecord);

}  // namespace

BENCHMARK_MAIN();
