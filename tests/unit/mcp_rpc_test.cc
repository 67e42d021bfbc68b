// The JSON-RPC dispatcher, the catalogue lists and the tool result shapes,
// driven directly (no sockets): each message is answered through a recording
// reply callback, and tools run through a scripted caller.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "browser/json_util.h"
#include "browser/mcp_catalogue.h"
#include "browser/mcp_rpc.h"
#include "browser/mcp_tool_result.h"
#include "support/golden.h"

namespace quorl {
namespace {

// Drives the MCP message dispatcher, the catalogue lists and the tool result builders without a
// server. RpcHarness gives the dispatcher two callbacks: one stores each reply, the other parks a
// tool call here together with its completion function. A test that needs a tool result runs that
// completion itself, and the reply then appears in the harness. The remaining tests compare dumped
// JSON with exact text, so key order and spacing count as part of the expected result.
struct ToolCall {
  std::string name;
  json args;
  ToolDone done;
};

// Dispatches `message`; tool calls are recorded and left pending.
class RpcHarness {
 public:
  json Send(const json& message) {
    // Only the replies are cleared, not `calls`, so recorded calls add up over several sends. A
    // completion run after this returns appends to the same list, until the next Send empties it.
    replies_.clear();
    // Both lambdas hold `this`, and a parked completion can still reach the reply callback after
    // Send has returned, so the harness must stay alive and in place until then.
    HandleMcpRpc(message, [this](const json& r) { replies_.push_back(r); },
                 [this](const std::string& name, const json& args, ToolDone done) {
                   calls.push_back({name, args, std::move(done)});
                 });
    // Null stands for no reply as well as for more than one; reply_count() tells them apart. The
    // reply is returned as a copy, so it survives the clear in the next Send.
    return replies_.size() == 1 ? replies_[0] : json(nullptr);
  }
  size_t reply_count() const { return replies_.size(); }
  // Needs at least one stored reply, as back() on an empty vector is undefined. The reference is
  // good until the next Send.
  const json& last_reply() const { return replies_.back(); }
  std::vector<ToolCall> calls;

 private:
  std::vector<json> replies_;
};

// Dereferences the parse result unchecked, so `text` must be valid JSON.
json Msg(const std::string& text) { return *ParseJson(text); }

// The id comes back unchanged whatever its type, even an object, and a missing id becomes null.
// Methods match by exact case, but anything starting with "notifications/" is accepted, even with
// nothing after the slash. A method that is not a string is treated as an empty name, which is why
// its error message ends after the colon.
TEST(McpRpcTest, EnvelopesAndProtocolErrors) {
  struct Row {
    const char* message;
    const char* expected;  // whole reply, compact
  };
  const Row rows[] = {
      // a batch is one Invalid Request, its elements are not run
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"("ping")", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      // no "jsonrpc" member needed
      {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"x":1},"method":"notifications/initialized"})", R"({"id":{"x":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"method":"notifications/"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"method":"notifications"})",
       R"({"error":{"code":-32601,"message":"Method not found: notifications"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":5})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":1,"jsonrpc":"2.0"})"},
      {R"({"method":"nope"})", R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"tools/call","params":{"name":""}})",
       R"({"error":{"code":-32602,"message":"Missing tool name"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"tools/call","params":{"name":3}})",
       R"({"error":{"code":-32602,"message":"Missing tool name"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"tools/call","params":[{"name":"x"}]})",
       R"({"error":{"code":-32602,"message":"Missing tool name"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"resources/read"})",
       R"({"error":{"code":-32602,"message":"Unknown resource URI: "},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"resources/read","params":{"uri":"ombrix://state/"}})",
       R"({"error":{"code":-32602,"message":"Unknown resource URI: ombrix://state/"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"prompts/get"})",
       R"({"error":{"code":-32602,"message":"Unknown prompt: "},"id":1,"jsonrpc":"2.0"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // A new harness for each row, since `calls` is never cleared and the check below must cover
    // this message alone.
    RpcHarness rpc;
    EXPECT_EQ(JsonDump(rpc.Send(Msg(row.message))), row.expected);
    EXPECT_EQ(rpc.reply_count(), 1u);
    // Even the tools/call and resources/read rows must fail before the tool caller is reached.
    EXPECT_TRUE(rpc.calls.empty());
  }
}

// Two versions are echoed. Everything else, including a later date, an empty string and a number,
// falls back to 2024-11-05 instead of giving an error.
TEST(McpRpcTest, InitializeChoosesProtocolVersion) {
  struct Row {
    const char* params;
    const char* version;
  };
  const Row rows[] = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2024-11-05"},
      {R"({"protocolVersion":""})", "2024-11-05"},
      {R"({"protocolVersion":20250326})", "2024-11-05"},
      {R"("text")", "2024-11-05"},  // params of another type count as absent
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.params);
    RpcHarness rpc;
    // `params` is spliced in as raw JSON text, so a row can supply an object or a bare string.
    const json reply = rpc.Send(Msg(std::string(R"({"id":1,"method":"initialize","params":)") + row.params + "}"));
    const json& result = reply["result"];
    EXPECT_EQ(result["protocolVersion"], row.version);
    EXPECT_EQ(JsonDump(result["capabilities"]),
              R"({"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},)"
              R"("tools":{"listChanged":false}})");
    EXPECT_EQ(JsonDump(result["serverInfo"]), R"({"name":"ombrix-browser-mcp","version":"0.3.8"})");
    // Three members are checked above, so this leaves room for exactly one more, whose content is
    // not tested here.
    EXPECT_EQ(result.size(), 4u);
  }
}

TEST(McpRpcTest, ToolsCallHandsNameAndArgumentsToTheToolAndRepliesWhenItCompletes) {
  RpcHarness rpc;
  rpc.Send(Msg(R"({"id":"c1","method":"tools/call","params":{"name":"ombrix_tab_list","arguments":"x"}})"));
  // ASSERT rather than EXPECT here and below, because the following lines index into `calls` and
  // the replies.
  ASSERT_EQ(rpc.reply_count(), 0u);  // waits for the tool
  ASSERT_EQ(rpc.calls.size(), 1u);
  EXPECT_EQ(rpc.calls[0].name, "ombrix_tab_list");
  EXPECT_EQ(rpc.calls[0].args, json::object());  // a string "arguments" becomes {}
  // The harness does not look at tool names, so this error text is simply a result to pass on. The
  // reply must be there as soon as the completion returns, still with the id of the original
  // request.
  rpc.calls[0].done(MakeToolError("Unknown MCP tool: x"));
  ASSERT_EQ(rpc.reply_count(), 1u);
  const json& reply = rpc.last_reply();
  EXPECT_EQ(reply["id"], "c1");
  EXPECT_EQ(reply["result"]["isError"], true);
  // The text is the structured content printed with an indent of two, with the keys in sorted
  // order.
  EXPECT_EQ(reply["result"]["content"][0]["text"], "{\n  \"error\": \"Unknown MCP tool: x\",\n  \"ok\": false\n}");
}

// Each URI maps to one tool, and only that tool's structured content goes into the reply, as a
// JSON string.
TEST(McpRpcTest, ResourceReadRunsItsToolAndReturnsStructuredContentAsText) {
  const std::pair<const char*, const char*> rows[] = {
      {"ombrix://state", "ombrix_get_state"},
      {"ombrix://proxy", "ombrix_proxy_status"},
      {"ombrix://active-page", "ombrix_page_snapshot"},
  };
  for (const auto& [uri, tool] : rows) {
    SCOPED_TRACE(uri);
    RpcHarness rpc;
    // `extra` is there to show that no request parameter is handed on: the tool still gets {}.
    rpc.Send(json{{"id", 3}, {"method", "resources/read"}, {"params", {{"uri", uri}, {"extra", 1}}}});
    ASSERT_EQ(rpc.calls.size(), 1u);
    EXPECT_EQ(rpc.calls[0].name, tool);
    EXPECT_EQ(rpc.calls[0].args, json::object());
    // the token the tool's state carries does not leave through a resource
    rpc.calls[0].done(MakeToolResult(json{{"ok", true}, {"name", "\xC3\xA9"}, {"token", "secret"}}, false));
    const json& contents = rpc.last_reply()["result"]["contents"];
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0]["uri"], uri);
    EXPECT_EQ(contents[0]["mimeType"], "application/json");
    EXPECT_EQ(contents[0]["text"], "{\n  \"name\": \"\xC3\xA9\",\n  \"ok\": true\n}");
  }
}

TEST(McpRpcTest, ListsAndPrompts) {
  RpcHarness rpc;
  // The lists answer the catalogue whole (its content is the golden file's
  // business), whatever the params say.
  const json tools = rpc.Send(Msg(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})"))["result"];
  // Compares the whole result, so a further member beside the list, such as a next cursor, would
  // fail.
  EXPECT_EQ(tools, json({{"tools", McpToolDefinitions()}}));
  const json resources = rpc.Send(Msg(R"({"id":1,"method":"resources/list"})"))["result"];
  EXPECT_EQ(resources, json({{"resources", McpResourceDefinitions()}}));
  const json prompts = rpc.Send(Msg(R"({"id":1,"method":"prompts/list"})"))["result"];
  EXPECT_EQ(prompts, json({{"prompts", McpPromptDefinitions()}}));

  // An empty siteUrl is a string and is used as given: the description ends in a space, and the
  // text has two spaces where the address would stand. Only a value of another type, like the 5
  // below, brings in the default site.
  const json empty_site =
      rpc.Send(Msg(R"({"id":1,"method":"prompts/get","params":{"name":"multi_account_workflow",)"
                   R"("arguments":{"siteUrl":""}}})"))["result"];
  EXPECT_EQ(empty_site["description"], "Operate multiple isolated accounts on ");
  EXPECT_NE(empty_site["messages"][0]["content"]["text"].get<std::string>().find("open  in each"), std::string::npos);
  EXPECT_EQ(empty_site["messages"][0]["role"], "user");

  const json default_site =
      rpc.Send(Msg(R"({"id":1,"method":"prompts/get","params":{"name":"multi_account_workflow",)"
                   R"("arguments":{"siteUrl":5}}})"))["result"];
  EXPECT_EQ(default_site["description"], "Operate multiple isolated accounts on https://example.com");

  // This prompt accepts an argument it does not know and still answers.
  const json check = rpc.Send(Msg(R"({"id":1,"method":"prompts/get","params":{"name":"proxy_isolation_check",)"
                                  R"("arguments":{"a":1}}})"))["result"];
  EXPECT_EQ(check["description"], "Check proxy routing and exit IPs");
}

TEST(McpCatalogueTest, MatchesTheGoldenCatalogue) {
  const json catalogue = {{"prompts", McpPromptDefinitions()},
                          {"resources", McpResourceDefinitions()},
                          {"tools", McpToolDefinitions()}};
  // All three lists go into one text, so a change to any name, description or schema needs the
  // golden file updated too.
  test_support::MatchesGolden("mcp_catalogue.json", JsonDump(catalogue, 2) + "\n");
}

TEST(McpCatalogueTest, DescriptorShapes) {
  const json tools = McpToolDefinitions();
  // A set drops repeats: 20 tools with one name used twice would leave 19 names, and the size
  // comparison after the loop fails.
  std::set<std::string> names;
  for (const json& tool : tools) {
    SCOPED_TRACE(tool.dump());
    EXPECT_EQ(tool.size(), 3u);
    names.insert(tool["name"].get<std::string>());
    const json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    ASSERT_TRUE(schema["properties"].is_object());
    if (schema.contains("required")) {
      // "required" may be absent, but where present it names exactly one property, which must be
      // declared. A tool with two required arguments would need this check changed.
      ASSERT_EQ(schema["required"].size(), 1u);
      EXPECT_TRUE(schema["properties"].contains(schema["required"][0].get<std::string>()));
    }
    EXPECT_TRUE(IsMcpToolName(tool["name"].get<std::string>()));
  }
  // Names are unique, and the count the status reports is the list's.
  EXPECT_EQ(names.size(), tools.size());
  EXPECT_EQ(McpToolCount(), tools.size());
  EXPECT_TRUE(IsMcpToolName("ombrix_page_eval"));
  // The lookup is exact; a trailing space is not trimmed.
  EXPECT_FALSE(IsMcpToolName("ombrix_page_eval "));
}

// A value that is not an object is wrapped as {"result": ...} in the structured content, while an
// error object stays as it is. A string is its own text; other values are printed with an indent,
// so [1] spans three lines, seen here as \n because the text is dumped once more.
TEST(McpToolResultTest, Shapes) {
  EXPECT_EQ(JsonDump(MakeToolResult("plain", false)),
            R"({"content":[{"text":"plain","type":"text"}],"isError":false,"structuredContent":{"result":"plain"}})");
  EXPECT_EQ(JsonDump(MakeToolResult(json::array({1}), false)["content"][0]["text"]), R"("[\n  1\n]")");
  // The byte FF is not valid UTF-8 and must be kept unchanged, so the value is compared directly
  // without dumping it.
  EXPECT_EQ(MakeToolResult(std::string("\xFF"), false)["structuredContent"]["result"], std::string("\xFF"));
  EXPECT_EQ(JsonDump(MakeToolError("bad")["structuredContent"]), R"({"error":"bad","ok":false})");
}

// A response is written exactly as JsonDump writes it, large images and
// all; data that is not plain Base64 goes through the serializer.
TEST(McpRpcDumpTest, ImagesPassThroughAndTheTextStaysTheSame) {
  std::string image(64 * 1024, 'A');
  // Cycles through nine characters, so "=" turns up throughout the data and not just as padding;
  // 65536 characters end on "+".
  for (size_t i = 0; i < image.size(); ++i) image[i] = "AZaz09+/="[i % 9];
  // The quote and the control byte need escaping and FF is not valid UTF-8. They come after 20000
  // plain characters, so a check of the beginning alone would miss them.
  const std::string odd = std::string(20000, 'B') + "\"\x01\xFF";
  // The three responses cover a result with images of several lengths, a result without "content",
  // and an error without "result".
  for (const json& response : {
           json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"content", {{{"type", "text"}, {"text", "{\"ok\":true}"}},
                                                                         {{"type", "image"}, {"data", image}},
                                                                         {{"type", "image"}, {"data", image + "BB"}},
                                                                         {{"type", "image"}, {"data", odd}},
                                                                         {{"type", "image"}, {"data", "QQ=="}}}},
                                                            {"isError", false}}}},
           json{{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"tools", json::array()}}}},
           json{{"id", nullptr}, {"jsonrpc", "2.0"}, {"error", {{"code", -32000}, {"message", "x"}}}},
       }) {
    EXPECT_EQ(DumpRpcResponse(response), JsonDump(response));
  }
}

}  // namespace
}  // namespace quorl
