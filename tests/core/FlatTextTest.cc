// The records' flat text: the store that a spill's records share, the cuts by which a writer
// merges the model's members with the kept ones, and the values given to and taken from a
// record through jsoncpp.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "core/records/FlatJson.hh"
#include "core/records/FlatText.hh"
#include "core/records/RecordFields.hh"
#include "core/records/Spill.hh"
#include "core/records/V1290.hh"
#include "tests/core/JsonTestHelpers.hh"

namespace ZANT {
namespace {

using testing_json::Parse;

// Pieces of every size, from empty to several chunks: each keeps its bytes however many
// chunks come after it.
TEST(FlatTextStore, KeepsEveryPieceWhereItWasGiven) {
  FlatTextStore store(100);
  std::vector<std::pair<char*, std::string>> pieces;
  for (std::size_t size : {0, 1, 3, 4, 99, 100, 101, 5000, 7, 70000, 2, 4096, 4097}) {
    const std::string bytes(size, static_cast<char>('a' + pieces.size()));
    char* at = store.Allocate(size);
    if (size > 0) std::memcpy(at, bytes.data(), size);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(at) % alignof(std::uint32_t)) << size;
    pieces.emplace_back(at, bytes);
  }
  for (const auto& piece : pieces) {
    EXPECT_EQ(piece.second, std::string(piece.first, piece.second.size()));
  }
}

struct CutCase {
  const char* name;
  std::vector<std::string> members;  // kept names, ascending
  // For each of the fields "b" and "d": the kept names written before it, and whether a
  // kept one of its name comes between.
  std::string before_b, at_b, before_d, at_d;
};

// The text of the kept members named in names, as the builder holds it.
std::string TextOf(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "\"" + name + "\":1,";
  return text;
}

TEST(FlatMembersBuilder, CutsTheKeptMembersAroundEachField) {
  static constexpr std::string_view kFields[] = {"b", "d"};
  const CutCase cases[] = {
      {"none sorts before or after", {}, "", "", "", ""},
      {"all before", {"a", "a0"}, "a a0", "", "a a0", ""},
      {"all after", {"e", "f"}, "", "", "", ""},
      {"between", {"a", "c", "e"}, "a", "", "a c", ""},
      {"of the fields' names", {"a", "b", "c", "d", "e"}, "a", "b", "a b c", "d"},
      {"a prefix sorts before", {"b0", "d"}, "", "", "b0", "d"},
      {"bytes beyond ASCII sort last", {"a", "\xc3\xa9"}, "a", "", "a", ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlatMembersBuilder builder(kFields, 2);
    for (const std::string& name : c.members) {
      builder.AddMember(name, "\"" + name + "\":1");
    }
    const FlatMembers members = builder.Finish(std::make_shared<FlatTextStore>());
    const std::string text = TextOf(c.members);
    ASSERT_EQ(text, std::string(members.Text()));
    EXPECT_EQ(c.members.empty(), members.Empty());
    // The offsets, as the names of what lies before each cut.
    const auto names_before = [&](std::size_t offset) {
      std::string names;
      std::size_t at = 0;
      for (const std::string& name : c.members) {
        const std::size_t length = name.size() + 5;
        if (at + length > offset) break;
        if (!names.empty()) names += ' ';
        names += name;
        at += length;
      }
      return names;
    };
    const auto between = [&](std::size_t field) {
      return std::string(members.Text().substr(members.Before(field),
                                               members.After(field) - members.Before(field)));
    };
    EXPECT_EQ(c.before_b, names_before(members.Before(0)));
    EXPECT_EQ(c.at_b.empty() ? "" : TextOf({c.at_b}), between(0));
    EXPECT_EQ(c.before_d, names_before(members.Before(1)));
    EXPECT_EQ(c.at_d.empty() ? "" : TextOf({c.at_d}), between(1));
  }
}

// A field past the table that the members were cut by is refused rather than read from the
// text; a record's kept members are cut by the fields of its own table.
TEST(FlatMembersBuilder, CutsOnlyByTheFieldsOfItsTable) {
  static constexpr std::string_view kFields[] = {"b", "d"};
  FlatMembersBuilder builder(kFields, 2);
  builder.AddMember("c", "\"c\":1");
  const FlatMembers members = builder.Finish(std::make_shared<FlatTextStore>());
  EXPECT_EQ(members.Text().size(), members.After(1));
  EXPECT_THROW(members.Before(2), std::out_of_range);
  EXPECT_THROW(members.After(2), std::out_of_range);

  Spill spill;
  spill.SetOtherMembers(Parse(R"({"a": 1, "errors": 2, "z": 3})"));
  const FlatMembersOf<Spill>& kept = spill.GetFlatOtherMembers();
  constexpr std::size_t kErrors = FindField<Spill>("errors");
  static_assert(kErrors < FieldCount<Spill>(), "errors is a member of the spill's table");
  EXPECT_EQ("\"errors\":2,", kept.Text().substr(kept.Before<kErrors>(),
                                                kept.After<kErrors>() - kept.Before<kErrors>()));
  EXPECT_EQ(kept.Text().size(), kept.After<FieldCount<Spill>() - 1>() + 6);  // "z":3,
}

// What a record is given through jsoncpp comes back equal, infinities and NaN included;
// anything but an object sets no members.
TEST(FlatJson, ValuesGivenToARecordComeBack) {
  const Json::Value members =
      Parse(R"({"a": [1, -2, 18446744073709551615, 0.1, -0.0, 1e300, "caf\u00e9 \u007f", null,)"
            R"( true, {}], "": {"z": [], "y": {"x": 1}}})");
  V1290 hit;
  hit.SetOtherMembers(members);
  EXPECT_EQ(members, hit.GetOtherMembers());
  EXPECT_EQ(members, FlatToJson(FlatFromJson(members)));

  Json::Value special(Json::arrayValue);
  special.append(std::numeric_limits<double>::infinity());
  special.append(-std::numeric_limits<double>::infinity());
  special.append(std::numeric_limits<double>::quiet_NaN());
  const Json::Value back = FlatToJson(FlatFromJson(special));
  EXPECT_EQ(special[0], back[0]);
  EXPECT_EQ(special[1], back[1]);
  EXPECT_TRUE(std::isnan(back[2].asDouble()));

  for (const Json::Value& not_an_object :
       {Json::Value(), Json::Value(5), Json::Value(Json::arrayValue), Json::Value("x")}) {
    hit.SetOtherMembers(not_an_object);
    EXPECT_TRUE(hit.GetFlatOtherMembers().Empty());
    EXPECT_EQ(Json::Value(Json::objectValue), hit.GetOtherMembers());
  }
}

}  // namespace
}  // namespace ZANT
