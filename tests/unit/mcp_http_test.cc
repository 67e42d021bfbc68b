// The request reader and the admission helpers of the MCP endpoint, as tables.
#include <gtest/gtest.h>

#include <string>

#include "browser/mcp_http.h"

namespace quorl {
namespace {

TEST(McpHttpTest, ReadsHeadsAndFlagsAmbiguousFraming) {
  struct Row {
    std::string bytes;
    std::string method, target, host;
    size_t length;
    std::string framing_error;
    bool too_large;
  };
  const Row rows[] = {
      {"POST /mcp HTTP/1.1\r\nHost: a:1\r\nContent-Length: 2\r\n\r\n{}extra", "POST", "/mcp", "a:1", 2, "", false},
      // values lose leading blanks only; names are lower-cased
      {"GET / HTTP/1.1\nHOST:\t b \r\n\r\n", "GET", "/", "b ", 0, "", false},
      {"POST /m HTTP/1.1\r\nContent-Length: 7 \r\n\r\n", "POST", "/m", "", 7, "", false},
      // two Hosts or two lengths (even equal ones) can be read two ways
      {"POST /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "POST", "/x", "a", 0, "two host headers", false},
      {"POST /x HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n", "POST", "/x", "", 1,
       "two content-length headers", false},
      // a length that is not plain digits
      {"POST /m HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "POST", "/m", "", 0, "bad content-length", false},
      {"POST /m HTTP/1.1\r\nContent-Length:  +2z\r\n\r\n", "POST", "/m", "", 0, "bad content-length", false},
      {"POST /m HTTP/1.1\r\nContent-Length:\r\n\r\n", "POST", "/m", "", 0, "bad content-length", false},
      {"POST /m HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "POST", "/m", "", 0,
       "bad content-length", false},
      // past the largest body
      {"POST /m HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n", "POST", "/m", "", 0, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    McpHttpRequest request;
    size_t body_start = 0;
    ASSERT_EQ(ParseMcpHead(row.bytes, &request, &body_start), McpHeadState::kComplete);
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.target, row.target);
    EXPECT_EQ(HttpHeader(request.headers, "host"), row.host);
    EXPECT_EQ(request.content_length, row.length);
    EXPECT_EQ(request.framing_error, row.framing_error);
    EXPECT_EQ(request.body_too_large, row.too_large);
    EXPECT_EQ(body_start, row.bytes.find("\r\n\r\n") + 4);
  }
}

TEST(McpHttpTest, HeadIsCompleteAtItsBlankLineAndBounded) {
  const std::string full = "POST /mcp HTTP/1.1\r\nHost: a:1\r\nContent-Length: 4\r\n\r\nabcd";
  const size_t head_end = full.find("\r\n\r\n") + 4;
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    McpHttpRequest request;
    size_t body_start = 0;
    EXPECT_EQ(ParseMcpHead(full.substr(0, n), &request, &body_start),
              n >= head_end ? McpHeadState::kComplete : McpHeadState::kIncomplete);
  }
  McpHttpRequest request;
  size_t body_start = 0;
  EXPECT_EQ(ParseMcpHead("GET / HTTP/1.1\r\nX: " + std::string(kMcpMaxHeaderBlock, 'a'), &request, &body_start),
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
