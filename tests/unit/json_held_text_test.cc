// Values held ahead of time and spliced into an MCP answer's text: the text
// is byte for byte the one written for the answer holding the value itself,
// wherever the answer puts it (a tool result's structured content and its
// indented text, at any depth, a resource's text), and a held text is let
// go once spliced.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "browser/json_held_text.h"
#include "browser/mcp_rpc.h"
#include "browser/mcp_tool_result.h"

namespace quorl {
namespace {

// A tool's answer as the server writes it, for a payload.
std::string Answer(HeldJsonTexts& texts, const json& payload) {
  return DumpRpcResponse(json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", MakeToolResult(payload, false)}}, &texts);
}

// A resource read's answer: the payload written indented as the text.
std::string ResourceAnswer(HeldJsonTexts& texts, const json& payload) {
  return DumpRpcResponse(json{
      {"jsonrpc", "2.0"},
      {"id", 8},
      {"result", {{"contents", json::array({{{"uri", "ombrix://proxy"}, {"text", JsonDump(payload, 2)}}})}}}},
                         &texts);
}

TEST(JsonHeldText, SplicedAnswersEqualTheAnswersHoldingTheValue) {
  HeldJsonTexts texts;
  const json values[] = {
      json::array(),
      json::object(),
      json::array({json{{"id", "n1"},
                        {"name", "quote \" backslash \\ newline \n tab \t ctrl \x01 end"},
                        {"empty", json::array()},
                        {"none", json::object()},
                        {"nested", json::array({1, json{{"deep", json::array({json::object(), nullptr, true})}}})},
                        {"text", "ü ✓ 日本 :,[]{} \\n"},
                        {"latency", -1}},
                   json{{"id", "n2"}, {"port", 443}, {"ratio", 0.25}}}),
      json("a string"),
      json(12),
  };
  const std::function<json(const json&)> shapes[] = {
      // The status tool: the list among the payload's own members.
      [](const json& nodes) { return json{{"bypass", ""}, {"nodes", nodes}, {"ok", true}, {"routing", json::array()}}; },
      // The state and a protection change: one level deeper.
      [](const json& nodes) { return json{{"ok", true}, {"proxy", {{"killSwitch", true}, {"nodes", nodes}}}}; },
      // In an array.
      [](const json& nodes) { return json{{"list", json::array({1, nodes, nodes})}}; },
  };
  for (const json& value : values) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(shape(value).dump());
      const auto held = std::make_shared<const std::string>(JsonDump(value));
      EXPECT_EQ(Answer(texts, shape(json(texts.Hold(held)))), Answer(texts, shape(value)));
      EXPECT_EQ(ResourceAnswer(texts, shape(json(texts.Hold(held)))), ResourceAnswer(texts, shape(value)));
      EXPECT_EQ(texts.Resolve(shape(json(texts.Hold(held)))), shape(value));
    }
  }
}

TEST(JsonHeldText, ATextIsLetGoOnceSplicedAndOtherStringsStayAsTheyAre) {
  HeldJsonTexts texts;
  const std::string marker = texts.Hold(std::make_shared<const std::string>("[1,2]"));
  const std::string once = Answer(texts, json{{"nodes", marker}});
  EXPECT_EQ(once, Answer(texts, json{{"nodes", {1, 2}}}));
  const std::string again = Answer(texts, json{{"nodes", marker}});
  EXPECT_NE(again.find(marker), std::string::npos) << "a text let go is never spliced again";
  // The marker inside a longer string is no value: left as it is.
  const std::string other = texts.Hold(std::make_shared<const std::string>("[3]"));
  const json mention{{"title", "see " + other + " here"}, {"quoted", "\"" + other + "\""}};
  const std::string text = Answer(texts, mention);
  size_t found = 0;
  for (size_t at = text.find(other); at != std::string::npos; at = text.find(other, at + 1)) ++found;
  EXPECT_EQ(found, 4u) << "both strings, in the structured content and in the text: " << text;
}

}  // namespace
}  // namespace quorl
