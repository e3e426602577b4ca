// The factory's ten pairs: what each makes, the name each gives a null input, and that
// the caller's input is never kept, changed or freed.
#include <Python.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pyedge/converter/ConverterFactory.hh"
#include "core/services/Exception.hh"
#include "tests/support/PythonEval.hh"

namespace ZANT {
namespace {

using testing_support::Eval;

// The template arguments alone select the converter, since a null carries no type of its own. The
// text returned therefore shows which converter the factory picked for the pair.
template <class In, class Out>
std::string NullInputName() {
  try {
    delete ConverterFactory().convert<In, Out>(nullptr);
  } catch (const NullInputException& exc) {
    return exc.what();
  } catch (...) {
    return "another exception";
  }
  return "no exception";
}

std::string Named(const std::string& converter) {
  return "The input to '" + converter + "' was a null pointer";
}

// Nine pairs produce a Data and one writes a Json::Value. The parentheses around each call keep
// the comma between the template arguments from being read as a separator of macro arguments.
TEST(ConverterFactory, NullInputNamesThePairsConverter) {
  EXPECT_EQ(Named("PyDictDataConverter"), (NullInputName<PyObject, Data>()));
  EXPECT_EQ(Named("StringDataConverter"), (NullInputName<std::string, Data>()));
  EXPECT_EQ(Named("JsonCppConverter"), (NullInputName<Json::Value, Data>()));
  EXPECT_EQ(Named("DataDataConverter"), (NullInputName<Data, Data>()));
  EXPECT_EQ(Named("DisallowedConverter"), (NullInputName<JobHeaderData, Data>()));
  EXPECT_EQ(Named("DisallowedConverter"), (NullInputName<JobFooterData, Data>()));
  EXPECT_EQ(Named("DisallowedConverter"), (NullInputName<RunHeaderData, Data>()));
  EXPECT_EQ(Named("DisallowedConverter"), (NullInputName<RunFooterData, Data>()));
  EXPECT_EQ(Named("DisallowedConverter"), (NullInputName<ImageData, Data>()));
  EXPECT_EQ(Named("CppJsonSpillConverter"), (NullInputName<Data, Json::Value>()));
}

// Compares the whole what() text, location and message together, so the refusal must reach the
// caller of the factory with nothing added.
template <class In>
void ExpectRefused() {
  In record;
  try {
    delete ConverterFactory().convert<In, Data>(&record);
    ADD_FAILURE() << "converted";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_STREQ("DisallowedConverter::convert: Attempt to make disallowed conversion between types",
                 exc.what());
  }
}

TEST(ConverterFactory, HeaderFooterAndImageRecordsAreRefused) {
  ExpectRefused<JobHeaderData>();
  ExpectRefused<JobFooterData>();
  ExpectRefused<RunHeaderData>();
  ExpectRefused<RunFooterData>();
  ExpectRefused<ImageData>();
}

// The same two members enter as a dict, as text and as a document, and the fourth record is copied
// from the third. Writing each one back must give the starting document, which also means that the
// writer adds no members for fields that were never set.
TEST(ConverterFactory, EverySourceFormReachesTheSameRecord) {
  const ConverterFactory factory;
  PyRef dict = Eval("{'spill_number': 8, 'daq_event_type': 'physics_event'}");
  std::string text = "{\"spill_number\": 8, \"daq_event_type\": \"physics_event\"}";
  Json::Value document;
  document["spill_number"] = 8;
  document["daq_event_type"] = "physics_event";

  std::unique_ptr<Data> from_dict(factory.convert<PyObject, Data>(dict.get()));
  std::unique_ptr<Data> from_text(factory.convert<std::string, Data>(&text));
  std::unique_ptr<Data> from_document(factory.convert<Json::Value, Data>(&document));
  std::unique_ptr<Data> copy(factory.convert<Data, Data>(from_document.get()));
  for (Data* data : {from_dict.get(), from_text.get(), from_document.get(), copy.get()}) {
    ASSERT_NE(nullptr, data->GetSpill());
    std::unique_ptr<Json::Value> written(factory.convert<Data, Json::Value>(data));
    EXPECT_EQ(document, *written);
  }
  // The document served as an input above and must still hold its value.
  EXPECT_EQ(8, document["spill_number"].asInt());
}

// Two copies are made from one input holding 3. Destroying the first must leave the input at 3,
// and destroying the input must leave the second at 3, so no two of them may share a spill.
TEST(ConverterFactory, ResultsAreDistinctAndIndependentOfTheInput) {
  const ConverterFactory factory;
  std::unique_ptr<Data> input(new Data());
  input->SetSpill(new Spill());
  input->GetSpill()->SetSpillNumber(3);

  std::unique_ptr<Data> first(factory.convert<Data, Data>(input.get()));
  std::unique_ptr<Data> second(factory.convert<Data, Data>(input.get()));
  ASSERT_NE(first.get(), second.get());
  ASSERT_NE(first->GetSpill(), input->GetSpill());
  first.reset();
  EXPECT_EQ(3, input->GetSpill()->GetSpillNumber());
  input.reset();
  EXPECT_EQ(3, second->GetSpill()->GetSpillNumber());
}

// Tries a failure in each direction: a document whose spill number is text, and a record that has
// no spill to write.
TEST(ConverterFactory, AFailedConversionLeavesTheInputTheCallers) {
  const ConverterFactory factory;
  Json::Value document;
  document["spill_number"] = "not a number";
  // A separate copy to compare with, so that any change made to the document before the failure is
  // seen.
  const Json::Value before = document;
  EXPECT_THROW((delete factory.convert<Json::Value, Data>(&document)), Exceptions::Exception);
  EXPECT_EQ(before, document);

  Data no_spill;
  EXPECT_THROW((delete factory.convert<Data, Json::Value>(&no_spill)), Exceptions::Exception);
  // The failed conversion must not have given the record a spill.
  EXPECT_EQ(nullptr, no_spill.GetSpill());
}

// convert_moving, for the unwrapping's private copies: the same record as convert; a
// document is read as convert reads it (the records keep its members as text, so there is
// nothing to move), a Data stays a copy (the contract's second copy), and a null input is
// refused with the pair's name.
TEST(ConverterFactory, ConvertingAPrivateCopyGivesWhatConvertGives) {
  const ConverterFactory factory;
  // The adjacent raw strings join into one document. Its nested arrays make the comparisons below
  // cover deeper levels as well as the top-level members.
  const char kText[] =
      R"({"spill_number": 4, "daq_event_type": "physics_event", "run_number": 12,)"
      R"( "daq_data": {"trigger": [{"V1290": [{"part_event_number": 2, "channel": 5}]}]}})";
  std::string text = kText;
  const std::unique_ptr<Data> expected(factory.convert<std::string, Data>(&text));
  // The record made by the ordinary convert, written out again, is the yardstick for everything
  // that follows.
  const std::unique_ptr<Json::Value> document(factory.convert<Data, Json::Value>(expected.get()));

  // convert_moving gets a copy of its own, so the yardstick would survive even if the input were
  // consumed.
  Json::Value used_up = *document;
  const std::unique_ptr<Data> moved(factory.convert_moving<Json::Value, Data>(&used_up));
  // The temporary unique_ptr owns the written document and frees it when the comparison is
  // finished.
  EXPECT_EQ(*document, *std::unique_ptr<Json::Value>(factory.convert<Data, Json::Value>(moved.get())));
  // Despite its name, used_up must come back unchanged, because a document is read and not
  // emptied.
  EXPECT_EQ(*document, used_up);

  const std::unique_ptr<Data> copy(factory.convert_moving<Data, Data>(expected.get()));
  // A Data input must give a second spill, not hand over the first; the two comparisons below then
  // check that source and copy both still hold the full contents.
  EXPECT_NE(expected->GetSpill(), copy->GetSpill());
  EXPECT_EQ(*document, *std::unique_ptr<Json::Value>(factory.convert<Data, Json::Value>(expected.get())));
  EXPECT_EQ(*document, *std::unique_ptr<Json::Value>(factory.convert<Data, Json::Value>(copy.get())));

  try {
    delete factory.convert_moving<Json::Value, Data>(nullptr);
    ADD_FAILURE() << "a null document was accepted";
  } catch (const NullInputException& exc) {
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(Named("JsonCppConverter"), exc.what());
  }
}

}  // namespace
}  // namespace ZANT
