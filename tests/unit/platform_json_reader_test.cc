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
