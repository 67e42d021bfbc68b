// The request reader and the admission helpers of the MCP endpoint, as tables.
#include <gtest/gtest.h>

#include <string>

#include "browser/mcp_http.h"

namespace quorl {
namespace {

TEST(McpHttpTest, ReadsCompleteRequests) {
  struct Row {
    std::string bytes;
    std::string method, target, host, body;
  };
  const Row rows[] = {
      {"POST /mcp HTTP/1.1\r\nHost: a:1\r\nContent-Length: 2\r\n\r\n{}extra", "POST", "/mcp", "a:1", "{}"},
      // first Host wins, last Content-Length counts
      {"POST /x HTTP/1.1\r\nHost: a\r\nHost: b\r\nContent-Length: 9\r\ncontent-length: 1\r\n\r\nxy", "POST", "/x", "a",
       "x"},
      // values lose leading blanks only; names are lower-cased
      {"GET / HTTP/1.1\nHOST:\t b \r\n\r\n", "GET", "/", "b ", ""},
      // too large or negative or not a number: no body
      {"POST /m HTTP/1.1\r\nContent-Length: 8388609\r\n\r\nabc", "POST", "/m", "", ""},
      {"POST /m HTTP/1.1\r\nContent-Length: -1\r\n\r\nabc", "POST", "/m", "", ""},
      {"POST /m HTTP/1.1\r\nContent-Length: x\r\n\r\nabc", "POST", "/m", "", ""},
      {"POST /m HTTP/1.1\r\nContent-Length:  +2z\r\n\r\nabc", "POST", "/m", "", "ab"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    McpHttpRequest request;
    ASSERT_EQ(ParseMcpRequest(row.bytes, &request), McpHeadState::kComplete);
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.target, row.target);
    EXPECT_EQ(HttpHeader(request.headers, "host"), row.host);
    EXPECT_EQ(request.body, row.body);
  }
}

TEST(McpHttpTest, EveryTruncatedPrefixIsIncompleteOrReadsTheHeadOnly) {
  const std::string full = "POST /mcp HTTP/1.1\r\nHost: a:1\r\nContent-Length: 4\r\n\r\nabcd";
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    McpHttpRequest request;
    EXPECT_EQ(ParseMcpRequest(full.substr(0, n), &request), McpHeadState::kIncomplete);
    const auto partial = ParseTruncatedMcpRequest(full.substr(0, n));
    EXPECT_EQ(partial.has_value(), n >= full.find("\r\n\r\n") + 4);
  }
  McpHttpRequest request;
  EXPECT_EQ(ParseMcpRequest("GET / HTTP/1.1\r\nX: " + std::string(kMcpMaxHeaderBlock, 'a'), &request),
            McpHeadState::kTooLarge);
}

TEST(McpHttpTest, TokensRoutesAndHosts) {
  McpHttpRequest request;
  request.target = "/mcp?a=1&token=t%41&b";
  EXPECT_EQ(OfferedToken(request), "t%41");
  request.headers["authorization"] = "Bearer abc";
  EXPECT_EQ(OfferedToken(request), "abc");
  request.headers["x-ombrix-token"] = "xyz";
  EXPECT_EQ(OfferedToken(request), "xyz");

  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));

  EXPECT_TRUE(IsLoopbackHost("[::1]:80", 80));
  EXPECT_FALSE(IsLoopbackHost("127.0.0.2:80", 80));
  EXPECT_FALSE(IsLoopbackHost("localhost:80.evil", 80));

  struct Row {
    const char* method;
    const char* target;
    McpRoute route;
  };
  const Row rows[] = {
      {"GET", "/mcp/info", McpRoute::kInfo},
      {"GET", "/mcp?x", McpRoute::kSse},
      {"GET", "/ssex", McpRoute::kNotFound},
      {"POST", "/rpc", McpRoute::kRpc},
      {"POST", "/rpc?x", McpRoute::kNotFound},
      {"POST", "/message", McpRoute::kRpc},
      {"POST", "/health", McpRoute::kNotFound},
      {"get", "/health", McpRoute::kNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(RouteMcpRequest(row.method, row.target), row.route);
  }
}

}  // namespace
}  // namespace quorl
