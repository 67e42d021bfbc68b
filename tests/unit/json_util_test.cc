/*
 * Checks the forgiving JSON readers and the writers that build JSON text by hand. The getters
 * answer with a fallback or an empty container when a member is missing or has another type, and
 * parsing reports failure through an empty optional or a null value. JsonDump is the yardstick for
 * writing: the faster paths that splice members, append strings or write an object piece by piece
 * must produce the same bytes, so their tests compare with it.
 */
#include "browser/json_util.h"

#include <gtest/gtest.h>

#include "browser/json_text.h"

#include "browser/file_util.h"
#include "support/temp_dir.h"

#include <climits>
#include <cmath>
#include <limits>

namespace quorl {
namespace {

TEST(JsonGetters, TypedMembersAndFallbacks) {
  const json doc = json::parse(R"({
    "s": "text", "n": 5, "t": true, "f": 7.9, "nf": -7.9, "big": 4294967297,
    "neg": -3, "huge": 1e300, "obj": {"a": 1}, "arr": [1, 2], "nul": null
  })");
  EXPECT_EQ(JsonGetString(doc, "s", "fb"), "text");
  EXPECT_EQ(JsonGetString(doc, "n", "fb"), "fb");  // no number-to-text conversion
  EXPECT_EQ(JsonGetString(doc, "nul", "fb"), "fb");
  EXPECT_EQ(JsonGetString(doc, "S", "fb"), "fb");  // case-sensitive keys
  EXPECT_TRUE(JsonGetBool(doc, "t", false));
  EXPECT_FALSE(JsonGetBool(doc, "n", false));      // 1-like numbers are not booleans
  // Fractions are cut toward zero, so -7.9 gives -7 and not -8.
  EXPECT_EQ(JsonGetInt(doc, "f", 0), 7);
  EXPECT_EQ(JsonGetInt(doc, "nf", 0), -7);
  EXPECT_EQ(JsonGetInt(doc, "big", 0), 1);         // low 32 bits
  EXPECT_EQ(JsonGetInt(doc, "neg", 0), -3);
  // A whole number beyond 32 bits wraps, but a floating-point value out of range gives INT_MIN:
  // 4294967297 is 2^32 + 1 and leaves 1, while 1e300 has no low bits to keep.
  EXPECT_EQ(JsonGetInt(doc, "huge", 0), INT_MIN);
  EXPECT_EQ(JsonGetInt(doc, "t", 42), 42);
  EXPECT_DOUBLE_EQ(JsonGetDouble(doc, "n", 0), 5.0);
  EXPECT_DOUBLE_EQ(JsonGetDouble(doc, "s", 1.5), 1.5);
  EXPECT_EQ(JsonGetObject(doc, "obj").size(), 1u);
  // The wrong type gives an empty object rather than null, so a caller can go through the result
  // without checking it.
  EXPECT_TRUE(JsonGetObject(doc, "arr").is_object());
  EXPECT_TRUE(JsonGetObject(doc, "arr").empty());
  EXPECT_EQ(JsonGetArray(doc, "arr").size(), 2u);
  EXPECT_TRUE(JsonGetArray(doc, "obj").is_array());
}

TEST(JsonGetters, NonObjectValuesGiveFallbacks) {
  for (const json& value : {json::array({1}), json("x"), json(nullptr), json(3),
                            json(json::value_t::discarded)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(JsonGetString(value, "a", "fb"), "fb");
    EXPECT_EQ(JsonGetInt(value, "a", 9), 9);
    EXPECT_TRUE(JsonGetObject(value, "a").empty());
    EXPECT_TRUE(JsonGetArray(value, "a").empty());
    // A null key is harmless here because the value is not an object, so there is no member to
    // look up.
    EXPECT_EQ(JsonGetString(value, nullptr, "fb"), "fb");
  }
}

TEST(JsonGetters, NanAndInfinityDoNotInvokeUndefinedBehaviour) {
  json doc = json::object();
  doc["nan"] = std::numeric_limits<double>::quiet_NaN();
  doc["inf"] = std::numeric_limits<double>::infinity();
  // Converting a double that does not fit an int is undefined behaviour, so the range is tested
  // first. 2147483647.9 lies above INT_MAX but still fits once its fraction is cut.
  doc["edge"] = 2147483647.9;
  EXPECT_EQ(JsonGetInt(doc, "nan", 0), INT_MIN);
  EXPECT_EQ(JsonGetInt(doc, "inf", 0), INT_MIN);
  EXPECT_EQ(JsonGetInt(doc, "edge", 0), INT_MAX);
  EXPECT_TRUE(std::isnan(JsonGetDouble(doc, "nan", 0)));
}

TEST(JsonText, ParseRefusesGarbageAndDumpReplacesInvalidUtf8) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,,2]", "nul", "\xff\xfe"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseJson(bad).has_value());
  }
  ASSERT_TRUE(ParseJson("{\"b\":1,\"a\":[true]}").has_value());
  EXPECT_EQ(JsonDump(*ParseJson("{\"b\":1,\"a\":[true]}")), "{\"a\":[true],\"b\":1}");
  // C3 opens a two-byte character, but "(" cannot continue it. Only the C3 is replaced, and the
  // bracket survives.
  const json bad_text = std::string("ok\xc3(");
  EXPECT_EQ(JsonDump(bad_text), "\"ok\xef\xbf\xbd(\"");
  EXPECT_EQ(JsonDump(json::object({{"k", 1}}), 2), "{\n  \"k\": 1\n}");
}

TEST(JsonText, ReadJsonFileDropsByteOrderMarkAndGivesNullWhenAbsent) {
  test_support::TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "bom.json", "\xEF\xBB\xBF{\"a\": 1}"));
  ASSERT_TRUE(WriteFileAtomic(dir / "bad.json", "{\"a\":"));
  EXPECT_EQ(ReadJsonFile(dir / "bom.json"), json::parse(R"({"a": 1})"));
  EXPECT_TRUE(ReadJsonFile(dir / "bad.json").is_null());
  EXPECT_TRUE(ReadJsonFile(dir / "missing.json").is_null());
  EXPECT_TRUE(ReadJsonFile(dir.path()).is_null());
}

}  // namespace
TEST(JsonText, MembersGivenAsTextTakeTheirPlaceInKeyOrder) {
  const json value = {{"list", {1, 2}}, {"name", "bad \xff"}};
  const json objects[] = {json::object(), {{"a", 1}}, {{"z", true}}, {{"a", 1}, {"z", "x"}},
                          {{"m", json::object()}, {"o", nullptr}}};
  // The keys fall at different places among the existing members: "a0" right after "a", "n"
  // between "m" and "o", "zz" after "z". The empty set checks that an object without additions is
  // written unchanged.
  const std::vector<std::vector<std::string>> key_sets = {{}, {"a0"}, {"n"}, {"zz"}, {"a0", "n", "zz"}, {"b", "c"}};
  for (const json& object : objects) {
    for (const std::vector<std::string>& keys : key_sets) {
      json whole = object;
      std::map<std::string, std::string> texts;
      for (const std::string& key : keys) {
        whole[key] = value;
        // The value holds an invalid byte, so its text already contains the replacement character
        // and has to be inserted as it is.
        texts[key] = JsonDump(value);
      }
      EXPECT_EQ(JsonDumpWithMembers(object, texts), JsonDump(whole)) << object.dump() << " + " << keys.size();
    }
  }
}

TEST(JsonText, StringsAreAppendedAsTheSerialiserWritesThem) {
  for (const std::string& text : std::vector<std::string>{"", "plain text/with:colons", "quote \" and \\ back", "tab\tnew\nline\x01",
                                 "caf\xc3\xa9 \xe2\x9c\x93", "bad \xff\xfe", std::string("nul\0in", 6), "del\x7f",
                                 "flag \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5", "\xe4\xb8\xad\xe6\x96\x87",
                                 "edges \xc2\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
                                 "overlong \xc0\xaf", "overlong \xe0\x80\xaf", "surrogate \xed\xa0\x80",
                                 "too high \xf4\x90\x80\x80", "cut \xe2\x9c", "cut at end \xf0\x9f\x87",
                                 "lone tail \x80 x", "utf-8 then \x01",
                                 "escapes \b\f\r \x1f\x7f end\\", "\"quoted\" \xc3\xa9\"\n"}) {
    // Starting with "[" shows that the text is appended and what was there before is kept.
    std::string out = "[";
    AppendJsonString(out, text);
    EXPECT_EQ(out, "[" + JsonDump(json(text))) << text;
  }
}

// Long texts are written sixteen bytes at a time: every escape, character
// and invalid byte at every place in and across those blocks.
TEST(JsonText, LongStringsAreAppendedAsTheSerialiserWritesThem) {
  for (const std::string& piece : std::vector<std::string>{"\"", "\\\"", "a\x01", "\x1f\x7f", "\n\t", "\xc3\xa9",
                                                           "\xe2\x9c\x93", "\xf0\x9f\x87\xaf", "\xff", "\xe2\x9c"}) {
    // Offsets 0 to 39 cover two full blocks and part of a third. At 15 a two-byte character has
    // its first byte at the end of one block and its second in the next. The gap of at % 7 shifts
    // the second piece separately, and the 33 trailing letters leave at least two more blocks to
    // process.
    for (size_t at = 0; at < 40; ++at) {
      const std::string text = std::string(at, 'x') + piece + std::string(at % 7, 'y') + piece + std::string(33, 'z');
      std::string out = "[";
      AppendJsonString(out, text);
      EXPECT_EQ(out, "[" + JsonDump(json(text))) << text;
    }
  }
}

TEST(JsonText, ObjectsWrittenMemberByMemberMatchTheSerialiser) {
  // INT64_MIN has no positive counterpart in 64 bits, so a writer that simply negated it would
  // overflow.
  const int64_t numbers[] = {0, -1, 443, INT64_MIN, INT64_MAX};
  for (const int64_t number : numbers) {
    std::string out;
    JsonTextObject object(out);
    object.Bool("a", true);
    object.Int("n", number);
    object.String("s", "x\"y");
    // Text takes finished JSON and puts it in unquoted, while String escapes and quotes its
    // argument. The members are added in key order, the order in which JsonDump writes them.
    object.Text("t", "[1,{}]");
    object.Close();
    EXPECT_EQ(out, JsonDump({{"a", true}, {"n", number}, {"s", "x\"y"}, {"t", {1, json::object()}}}));
  }
}

}  // namespace quorl
