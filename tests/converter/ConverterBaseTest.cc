// The calling contract shared by every converter: null input, disallowed pairs, results
// owned by the caller, and exceptions passed through unchanged.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"
#include "core/services/Exception.hh"
#include "core/spilljson/JsonCppSpillConverter.hh"
#include "interfaces/converter/ConverterBase.hh"
#include "pyedge/converter/DisallowedConverter.hh"
#include "pyedge/converter/StringJsonConverter.hh"

namespace ZANT {
namespace {

// Counts the calls that reach _convert, and throws on request.
class CountingConverter : public ConverterBase<int, std::string> {
 public:
  // The name given to the base class is the one that appears in the null-input message.
  CountingConverter() : ConverterBase<int, std::string>("CountingConverter") {}
  // The call is counted before the check, so a call that throws counts too. An input of 42 gives
  // "42"; any negative input throws.
  std::string* _convert(const int* input) const override {
    ++calls;
    if (*input < 0) throw std::out_of_range("negative input");
    return new std::string(std::to_string(*input));
  }
  // Mutable because _convert is const and the tests call it on const converters.
  mutable int calls = 0;
};

// Turns each outcome into text, so a single comparison tells the right message from another
// exception or from none at all. The message is copied into the returned string before the
// exception object goes.
template <class Call>
std::string NullInputMessage(Call call) {
  try {
    call();
  } catch (const NullInputException& exc) {
    return exc.what();
  } catch (...) {
    return "another exception";
  }
  return "no exception";
}

// The count of 0 shows that null is refused before _convert, which would dereference it.
TEST(ConverterBase, NullInputIsRefusedByBothEntryPointsBeforeConvertRuns) {
  const CountingConverter converter;
  EXPECT_EQ("The input to 'CountingConverter' was a null pointer",
            NullInputMessage([&] { converter.convert(nullptr); }));
  EXPECT_EQ("The input to 'CountingConverter' was a null pointer",
            NullInputMessage([&] { converter(nullptr); }));
  EXPECT_EQ(0, converter.calls);

  const StringJsonConverter text_converter;
  EXPECT_EQ("The input to 'StringJsonConverter' was a null pointer",
            NullInputMessage([&] { text_converter.convert(nullptr); }));
  EXPECT_EQ("The input to 'StringJsonConverter' was a null pointer",
            NullInputMessage([&] { text_converter(nullptr); }));
  // The name reported here is JsonCppConverter, which differs from the class name.
  EXPECT_EQ("The input to 'JsonCppConverter' was a null pointer",
            NullInputMessage([] { JsonCppSpillConverter().convert(nullptr); }));
}

TEST(ConverterBase, ResultsAreNewObjectsThatOutliveTheConverter) {
  const int input = 42;
  // Declared outside the inner block, so the strings are read only after the converter has been
  // destroyed.
  std::unique_ptr<std::string> first, second;
  {
    const CountingConverter converter;
    first.reset(converter.convert(&input));
    second.reset(converter(&input));
    EXPECT_EQ(2, converter.calls);
  }
  ASSERT_NE(first.get(), second.get());
  EXPECT_EQ("42", *first);
  EXPECT_EQ("42", *second);
  EXPECT_EQ(42, input);
}

// std::out_of_range must arrive with its own type, neither wrapped nor translated, through convert
// and through the call operator alike.
TEST(ConverterBase, ExceptionsOfConvertPassThroughUnchanged) {
  const CountingConverter converter;
  const int input = -1;
  EXPECT_THROW(converter.convert(&input), std::out_of_range);
  EXPECT_THROW(converter(&input), std::out_of_range);
  EXPECT_EQ(-1, input);
}

// Every disallowed pair: null first, then the refusal for any record.
template <class In>
void ExpectDisallowed() {
  const DisallowedConverter<In, Data> converter;
  // Null gives the null-input message rather than the refusal, so the null check has to come
  // first.
  EXPECT_EQ("The input to 'DisallowedConverter' was a null pointer",
            NullInputMessage([&] { converter.convert(nullptr); }));
  // A default-made record is enough, as the refusal does not depend on its contents.
  const In record;
  try {
    // Frees the result if the conversion wrongly returns one.
    delete converter.convert(&record);
    ADD_FAILURE() << "a disallowed conversion returned";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ(Exceptions::kRecoverable, exc.GetErrorLevel());
    EXPECT_EQ("Attempt to make disallowed conversion between types", exc.GetMessage());
    EXPECT_EQ("DisallowedConverter::convert", exc.GetLocation());
  }
}

// Each of these types is paired with Data as the output.
TEST(DisallowedConverter, RefusesEveryHeaderFooterAndImageRecord) {
  ExpectDisallowed<JobHeaderData>();
  ExpectDisallowed<JobFooterData>();
  ExpectDisallowed<RunHeaderData>();
  ExpectDisallowed<RunFooterData>();
  ExpectDisallowed<ImageData>();
}

}  // namespace
}  // namespace ZANT
