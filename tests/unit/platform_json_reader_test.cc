#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/json_util.h"
#include "browser/workspace_store.h"

namespace {

std::string Nested(size_t depth, const std::string& open, const std::string& close, const std::string& core = "") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += core;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonReader, DepthCountsContainersOutsideStrings) {
  struct Case {
    std::string text;
    size_t limit;
    bool within;
  } cases[] = {
      {"1", 0, true},
      {"[]", 1, true},
      {"[[]]", 1, false},
      {"{\"a\":{\"b\":[]}}", 3, true},
      {"{\"a\":{\"b\":[]}}", 2, false},
      // Brackets and escaped quotes inside strings are text.
      {"[\"[[[[\"]", 1, true},
      {"[\"\\\"[[[[\"]", 1, true},
      {"[\"\\\\\",[[]]]", 2, false},
      // Closers beyond the opened ones never give depth credit.
      {"]]]][[[", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::JsonDepthWithin(c.text, c.limit), c.within);
  }
}

TEST(JsonReader, DeepDocumentsAreRefusedAndTheLimitItselfReads) {
  const std::string at_limit = Nested(platform::kJsonDepthLimit, "[", "]");
  const std::string past_limit = Nested(platform::kJsonDepthLimit + 1, "[", "]");
  EXPECT_TRUE(quorl::ParseJson(at_limit).has_value());
  EXPECT_FALSE(quorl::ParseJson(past_limit).has_value());
  // Deep enough to overflow any stack when copied or dumped.
  const std::string hostile = "{\"id\":" + Nested(100000, "[", "]") + "}";
  EXPECT_FALSE(quorl::ParseJson(hostile).has_value());
  EXPECT_TRUE(platform::ParseJsonText(hostile, platform::kDevToolsJsonDepthLimit).is_discarded());
  EXPECT_FALSE(platform::ParseJsonText(Nested(platform::kDevToolsJsonDepthLimit, "{\"a\":", "}", "1"),
                                       platform::kDevToolsJsonDepthLimit)
                   .is_discarded());
}

// An old-layout workspace.json whose purge list a damaged file nested deeply:
// the rebuild must neither crash nor keep anything but the folder names.
// The engine writes a half of a surrogate pair a page held alone as a \u
// escape: read as U+FFFD, where it would have made the message unreadable.
TEST(JsonReader, LoneSurrogatesOfTheEngineReadAsReplacementCharacters) {
  struct Case {
    const char* text;
    const char* value;  // the string member "v" as read; nullptr: not JSON
  } cases[] = {
      {R"({"v":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},          // a high half alone
      {R"({"v":"a\udc00"})", "a\xEF\xBF\xBD"},               // a low half alone
      {R"({"v":"\ud800\ud800\ude00"})", "\xEF\xBF\xBD\xF0\x90\x88\x80"},  // then a whole pair (U+10200)
      {R"({"v":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},       // a whole pair is kept
      {R"({"v":"\\ud800"})", "\\ud800"},                     // an escaped reverse solidus, no escape
      {R"({"v":"\ud800\n"})", "\xEF\xBF\xBD\n"},             // before another escape
      {R"({"v":"x"}  \ud800)", nullptr},                     // outside a string: still not JSON
      {R"({"v":"\ud80)", nullptr},                           // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::json parsed = platform::ParseJsonTextMendingSurrogates(c.text, platform::kDevToolsJsonDepthLimit);
    if (!c.value) {
      EXPECT_TRUE(parsed.is_discarded());
      continue;
    }
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed["v"], c.value);
  }
}

TEST(JsonReader, WorkspaceReadersRefuseDeepFilesAndRebuildOnlyPurgeStrings) {
  const std::string deep = "{\"version\":1,\"accounts\":[],\"pending_purge\":" + Nested(100000, "[", "]") + "}";
  EXPECT_FALSE(quorl::WorkspaceFromJson(deep).has_value());
  EXPECT_FALSE(quorl::WorkspaceFromJsonTree(deep).has_value());

  const std::string mixed = "{\"version\":1,\"accounts\":[],\"pending_purge\":[\"Account-1\"," +
                            Nested(100, "[", "]", "\"x\"") + ",\"Account-2\"]}";
  for (auto read : {quorl::WorkspaceFromJson, quorl::WorkspaceFromJsonTree}) {
    const auto document = read(mixed);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->pending_purge, (std::vector<std::string>{"Account-1", "Account-2"}));
  }
}

}  // namespace
