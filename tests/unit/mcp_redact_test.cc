// What an agent may read of the state: secrets and credential-bearing links
// are cut out of the documents the MCP resources return.
#include <gtest/gtest.h>

#include "browser/json_util.h"
#include "browser/mcp_redact.h"

namespace quorl {
namespace {

TEST(McpRedactTest, SecretsAndCredentialLinksAreCutOut) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      // the MCP status and node secrets, at any depth and in any case
      {R"({"mcp":{"port":1,"token":"t","running":true},"nodes":[{"id":"n","password":"p","obfs_password":"o",
          "uuid":"u","Auth_Str":"a","username":"alice","server":"h"}]})",
       R"({"mcp":{"port":1,"running":true},"nodes":[{"id":"n","server":"h"}]})"},
      // share links keep scheme and host; a link that is all credential keeps its scheme
      {R"({"uri":"vless://0f1e@h.example:443?security=reality#n","b":"vmess://eyJhZGQiOiJ4In0=",
          "c":"SS://YWVzOnB3@1.2.3.4:8388#x"})",
       R"({"b":"vmess://","c":"ss://1.2.3.4:8388","uri":"vless://h.example:443"})"},
      // page URLs keep everything but their user information
      {R"({"tabs":[{"url":"https://user:pw@a.example/p?q=1#f"},{"url":"https://a.example/p?token=x"}]})",
       R"({"tabs":[{"url":"https://a.example/p?q=1#f"},{"url":"https://a.example/p?token=x"}]})"},
      // a subscription URL keeps its origin only (its path or query is the key)
      {R"({"subscriptions":[{"id":"s","url":"https://sub.example/api/v1/client/subscribe?token=abc"}]})",
       R"({"subscriptions":[{"id":"s","url":"https://sub.example"}]})"},
      // plain text that only looks a little like a URL is left alone
      {R"({"name":"a://","note":"see ss: later","n":3})", R"({"n":3,"name":"a://","note":"see ss: later"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    json document = *ParseJson(row.in);
    RedactSecrets(document);
    EXPECT_EQ(JsonDump(document), row.out);
  }
}

// Tool answers carry addresses inside strings of any kind: a bare URL, a
// sentence, or a JSON text (the text item of a tool result).
TEST(McpRedactTest, UrlCredentialsAreCutOutOfAnyText) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"http://alice:secret@host/", "http://host/"},
      {"http://alice@host:8080?q=a@b", "http://host:8080?q=a@b"},  // an @ after the authority stays
      {R"({"url": "https://u:p@a.example/x", "title": "ftp://x:y@files.example"})",
       R"({"url": "https://a.example/x", "title": "ftp://files.example"})"},
      {"went from http://a:b@one.example to http://c:d@two.example#top", "went from http://one.example to http://two.example#top"},
      {"mail alice@example.com, see http://example.com/@me", "mail alice@example.com, see http://example.com/@me"},
      {"://a:b@host", "://a:b@host"},  // no scheme, no URL
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    std::string text = row.in;
    RedactUrlCredentialsInText(text);
    EXPECT_EQ(text, row.out);
  }
  json result = {{"content", {{{"type", "text"}, {"text", "{\"url\": \"http://a:b@h/\"}"}}}},
                 {"structuredContent", {{"tabs", {{{"url", "http://a:b@h/"}, {"title", "t"}}}}}}};
  RedactUrlCredentials(result);
  EXPECT_EQ(result["content"][0]["text"], "{\"url\": \"http://h/\"}");
  EXPECT_EQ(result["structuredContent"]["tabs"][0]["url"], "http://h/");
}

}  // namespace
}  // namespace quorl
