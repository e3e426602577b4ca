// The module's own converters: text to document and record, dict to text and record, and
// the record copy.
#include <Python.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pyedge/converter/DataDataConverter.hh"
#include "pyedge/converter/PyDictDataConverter.hh"
#include "pyedge/converter/PyDictStringConverter.hh"
#include "pyedge/converter/StringDataConverter.hh"
#include "pyedge/converter/StringJsonConverter.hh"
#include "core/services/Exception.hh"
#include "core/services/JsonWrapper.hh"
#include "tests/support/PythonEval.hh"

namespace ZANT {
namespace {

using testing_support::Eval;
using testing_support::Exec;
using testing_support::RefCount;

// One row of the table. When fails is set, expected is compared with the exception's what()
// instead of with the converted text.
struct DictCase {
  const char* name;
  const char* setup;       // statements run first
  const char* expression;  // the object handed to the converter
  const char* expected;    // the text, or the error message
  bool fails;
};

// Reference counts of the objects a dict conversion touches.
struct JsonRefCounts {
  // Of only borrows input, so that count is taken as it stands, the caller's own reference
  // included; the other two are corrected for the PyRefs that Of holds while counting.
  Py_ssize_t module, dumps, input;
  static JsonRefCounts Of(PyObject* input) {
    PyRef json = Eval("__import__('json')");
    PyRef dumps = Eval("__import__('json').dumps");
    // Less the references held here.
    return {RefCount(json.get()) - 1, RefCount(dumps.get()) - 1, RefCount(input)};
  }
};

// The list, string and None rows must be refused as non-dicts. The set row gets past that check,
// because its outer object is a dict, and fails only when json is asked to serialise the set
// inside it.
const DictCase kDictCases[] = {
    {"empty dict", "", "{}", "{}", false},
    {"nested dict", "", "{'spill_number': 3, 'daq_data': None}",
     "{\"daq_data\": null, \"spill_number\": 3}", false},
    {"dict subclass", "class SubDict(dict): pass", "SubDict(spill_number=1)",
     "{\"spill_number\": 1}", false},
    {"list", "", "[1, 2]", "PyDictStringConverter::_convert: PyDict was NULL", true},
    {"string", "", "'{}'", "PyDictStringConverter::_convert: PyDict was NULL", true},
    {"None", "", "None", "PyDictStringConverter::_convert: PyDict was NULL", true},
    {"unserialisable set", "", "{'hits': set([1])}",
     "PyDictStringConverter::_convert: Failed to extract string from dumps output", true},
};

// Each row is converted between two snapshots of reference counts, so a reference leaked or
// released once too often shows up on the failing paths as well as on the successful ones.
TEST(PyDictStringConverter, CasesTable) {
  for (const DictCase& test : kDictCases) {
    SCOPED_TRACE(test.name);
    Exec(test.setup);
    PyRef input = Eval(test.expression);
    ASSERT_TRUE(input);
    // sorted keys, so the text does not depend on the dict's order
    if (!test.fails && PyDict_Check(input.get()) && PyDict_Size(input.get()) > 1) {
      // For the nested row the items sort to daq_data, then spill_number, and OrderedDict keeps
      // that order in the text. OrderedDict is itself a dict subclass, so the converter still
      // accepts it. Dicts with a single entry are not rebuilt, which lets SubDict reach the
      // converter as its own type.
      input = Eval("__import__('collections').OrderedDict(sorted(" +
                   std::string(test.expression) + ".items()))");
    }
    // Taken only once input is final, since the rebuild above replaces the object. Of also imports
    // json, so the module is already loaded when the conversion runs and the references made by a
    // first import do not disturb the comparison.
    const JsonRefCounts before = JsonRefCounts::Of(input.get());
    try {
      std::unique_ptr<std::string> text(PyDictStringConverter().convert(input.get()));
      EXPECT_FALSE(test.fails) << "converted to " << *text;
      EXPECT_EQ(test.expected, *text);
    } catch (const Exceptions::Exception& exc) {
      EXPECT_TRUE(test.fails) << exc.what();
      // what() joins location and message with a colon, as in "PyDictStringConverter::_convert"
      // and "PyDict was NULL".
      EXPECT_EQ(test.expected, std::string(exc.what()));
    }
    // A failure must be reported by the C++ exception alone. A Python error left pending would
    // surface in some later, unrelated call into the interpreter.
    EXPECT_EQ(nullptr, PyErr_Occurred());
    const JsonRefCounts after = JsonRefCounts::Of(input.get());
    EXPECT_EQ(before.module, after.module);
    EXPECT_EQ(before.dumps, after.dumps);
    EXPECT_EQ(before.input, after.input);
  }
}

TEST(PyDictStringConverter, ANonDictDoesNotImportJson) {
  // With json forgotten, an import made during the conversion would put it back into sys.modules,
  // where the check below would find it.
  Exec("import sys\nsys.modules.pop('json', None)");
  PyRef list = Eval("[]");
  EXPECT_THROW(PyDictStringConverter().convert(list.get()), Exceptions::Exception);
  PyRef imported = Eval("'json' in __import__('sys').modules");
  // Comparing pointers is enough, since Python has a single False object.
  EXPECT_EQ(Py_False, imported.get());
}

TEST(PyDictStringConverter, AFailedImportOfJsonIsReported) {
  // The default given to pop covers a json that is not loaded, as can be the case after the test
  // above. saved_json is then None, and the restoring step at the end leaves the entry out.
  Exec("import sys\n"
       "saved_json = sys.modules.pop('json', None)\n"
       "sys.modules['json'] = None\n");  // makes `import json` fail
  PyRef dict = Eval("{}");
  try {
    // The delete matters only if the conversion wrongly succeeds; the expected exception skips it.
    delete PyDictStringConverter().convert(dict.get());
    ADD_FAILURE() << "converted without json";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ("Failed to import json", exc.GetMessage());
  }
  // Checked before the next Exec, which would otherwise run with the failed import's error still
  // set.
  EXPECT_EQ(nullptr, PyErr_Occurred());
  Exec("del sys.modules['json']\n"
       "if saved_json is not None: sys.modules['json'] = saved_json\n");
}

// Covers an attribute that is absent and one that is present but cannot be called (the number 3);
// both must give the same message.
TEST(PyDictStringConverter, AMissingOrUncallableDumpsIsReported) {
  for (const char* replacement : {"del json.dumps", "json.dumps = 3"}) {
    SCOPED_TRACE(replacement);
    // saved_dumps is put back at the end of each round, so the second replacement again starts
    // from the working function. Without that, later tests would also find json broken.
    Exec(std::string("import json\nsaved_dumps = json.dumps\n") + replacement);
    PyRef dict = Eval("{}");
    try {
      delete PyDictStringConverter().convert(dict.get());
      ADD_FAILURE() << "converted without dumps";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ("Failed to get dumps function", exc.GetMessage());
    }
    EXPECT_EQ(nullptr, PyErr_Occurred());
    Exec("json.dumps = saved_dumps");
  }
}

// A null is refused under this converter's own name. A list is refused one step further in, by the
// dict-to-text conversion, and the location of that error shows which step raised it.
TEST(PyDictDataConverter, BuildsARecordAndNamesItselfOnlyForNullInput) {
  PyRef dict = Eval("{'spill_number': 9, 'daq_event_type': 'physics_event'}");
  std::unique_ptr<Data> data(PyDictDataConverter().convert(dict.get()));
  ASSERT_NE(nullptr, data->GetSpill());
  EXPECT_EQ(9, data->GetSpill()->GetSpillNumber());
  EXPECT_EQ("physics_event", data->GetSpill()->GetDaqEventType());

  try {
    PyDictDataConverter().convert(nullptr);
    ADD_FAILURE() << "null converted";
  } catch (const NullInputException& exc) {
    EXPECT_STREQ("The input to 'PyDictDataConverter' was a null pointer", exc.what());
  }
  PyRef list = Eval("[]");
  try {
    delete PyDictDataConverter().convert(list.get());
    ADD_FAILURE() << "list converted";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ("PyDictStringConverter::_convert", exc.GetLocation());
    EXPECT_EQ("PyDict was NULL", exc.GetMessage());
  }
}

// The dict is valid JSON once serialised, so the string in place of a number is noticed only when
// the spill is read. The error must keep that reader's location and name the offending member.
TEST(PyDictDataConverter, AWrongTypedMemberIsTheSpillConvertersError) {
  PyRef dict = Eval("{'spill_number': 'seven'}");
  try {
    delete PyDictDataConverter().convert(dict.get());
    ADD_FAILURE() << "converted";
  } catch (const Exceptions::Exception& exc) {
    EXPECT_EQ("JsonCppSpillConverter::_convert", exc.GetLocation());
    EXPECT_NE(std::string::npos, exc.GetMessage().find("spill_number"));
  }
}

TEST(StringConverters, ParseErrorsOfTheReaderPassThroughUnchanged) {
  // The text stops where a value should follow, so it cannot be parsed.
  const std::string bad = "{\"spill_number\": ";
  std::string reader_message;
  try {
    JsonWrapper::StringToJson(bad);
  } catch (const Exceptions::Exception& exc) {
    reader_message = exc.what();
  }
  // If the reader had accepted the text there would be no message to compare with, and the loop
  // below would prove nothing.
  ASSERT_FALSE(reader_message.empty());
  // Round 0 parses to a document only, round 1 goes on to a record; both must give the reader's
  // message word for word.
  for (int chained = 0; chained < 2; ++chained) {
    SCOPED_TRACE(chained ? "StringDataConverter" : "StringJsonConverter");
    try {
      if (chained) {
        delete StringDataConverter().convert(&bad);
      } else {
        delete StringJsonConverter().convert(&bad);
      }
      ADD_FAILURE() << "parsed";
    } catch (const Exceptions::Exception& exc) {
      EXPECT_EQ(reader_message, exc.what());
    }
  }
}

// The run member is looked for in the document only; the record is checked for its spill number
// and event type.
TEST(StringConverters, TextBecomesDocumentAndRecord) {
  const std::string text =
      "{\"spill_number\": 4, \"daq_event_type\": \"start_of_burst\", \"run\": 12}";
  std::unique_ptr<Json::Value> document(StringJsonConverter().convert(&text));
  EXPECT_EQ(12, (*document)["run"].asInt());
  std::unique_ptr<Data> data(StringDataConverter().convert(&text));
  EXPECT_EQ(4, data->GetSpill()->GetSpillNumber());
  EXPECT_EQ("start_of_burst", data->GetSpill()->GetDaqEventType());
}

// The differing spill addresses rule out a shallow copy. Changing the source from 5 to 6 must then
// leave the copy at 5.
TEST(DataDataConverter, CopyIsIndependentOfItsSource) {
  std::unique_ptr<Data> source(new Data());
  source->SetSpill(new Spill());
  source->GetSpill()->SetSpillNumber(5);
  std::unique_ptr<Data> copy(DataDataConverter().convert(source.get()));
  ASSERT_NE(source->GetSpill(), copy->GetSpill());
  source->GetSpill()->SetSpillNumber(6);
  EXPECT_EQ(5, copy->GetSpill()->GetSpillNumber());
  // The copy has to stay readable after its source is destroyed, so it may not point into it.
  source.reset();
  EXPECT_EQ(5, copy->GetSpill()->GetSpillNumber());
}

}  // namespace
}  // namespace ZANT
