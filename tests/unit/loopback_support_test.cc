// The loopback servers other suites rely on: a plain request, and the same
// request through each proxy kind with and without the right credentials.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"

namespace test_support {
namespace {

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

class LoopbackSupportTest : public ::testing::Test {
 protected:
  LoopbackHttpServer origin_{[](const HttpRequest& request, HttpConnection& connection) {
    connection.Respond(200, "hello " + request.Path());
  }};
};

TEST_F(LoopbackSupportTest, ServesAndLogsRequests) {
  const int fd = Connect(origin_.port());
  Send(fd, "POST /a?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  const std::string reply = ReadAll(fd);
  ::close(fd);
  EXPECT_NE(reply.find("200 OK"), std::string::npos);
  EXPECT_NE(reply.find("hello /a"), std::string::npos);
  ASSERT_EQ(origin_.requests().size(), 1u);
  EXPECT_EQ(origin_.requests()[0].body, "abc");
}

TEST_F(LoopbackSupportTest, HttpProxyAsksForCredentialsThenForwards) {
  LoopbackProxy proxy(LoopbackProxy::Kind::kHttp, "u", "p+w");
  proxy.MapHost("origin.test", origin_.port());
  int fd = Connect(proxy.port());
  Send(fd, "GET http://origin.test/x HTTP/1.1\r\nHost: origin.test\r\n\r\n");
  EXPECT_NE(ReadAll(fd).find("407"), std::string::npos);
  ::close(fd);
  fd = Connect(proxy.port());
  // "u:p+w" in base64
  Send(fd, "GET http://origin.test/x HTTP/1.1\r\nHost: origin.test\r\nProxy-Authorization: Basic dTpwK3c=\r\n\r\n");
  EXPECT_NE(ReadAll(fd).find("hello /x"), std::string::npos);
  ::close(fd);
  EXPECT_EQ(proxy.destinations(), std::vector<std::string>{"origin.test:80"});
  EXPECT_EQ(proxy.auth_failures(), 1);
}

TEST_F(LoopbackSupportTest, Socks5WithPasswordRelaysToDomainTarget) {
  LoopbackProxy proxy(LoopbackProxy::Kind::kSocks5, "user", "secret");
  proxy.MapHost("origin.test", origin_.port());
  const int fd = Connect(proxy.port());
  Send(fd, std::string("\x05\x01\x02", 3));
  char reply[2];
  ASSERT_EQ(::recv(fd, reply, 2, MSG_WAITALL), 2);
  EXPECT_EQ(reply[1], 0x02);
  Send(fd, std::string("\x01\x04user\x06secret", 13));
  ASSERT_EQ(::recv(fd, reply, 2, MSG_WAITALL), 2);
  EXPECT_EQ(reply[1], 0x00);
  Send(fd, std::string("\x05\x01\x00\x03\x0borigin.test\x00\x50", 18));
  char connect_reply[10];
  ASSERT_EQ(::recv(fd, connect_reply, 10, MSG_WAITALL), 10);
  EXPECT_EQ(connect_reply[1], 0x00);
  Send(fd, "GET /s HTTP/1.1\r\nHost: origin.test\r\n\r\n");
  EXPECT_NE(ReadAll(fd).find("hello /s"), std::string::npos);
  ::close(fd);
}

TEST_F(LoopbackSupportTest, ProxiesRefuseDestinationsOffLoopback) {
  LoopbackProxy proxy(LoopbackProxy::Kind::kHttp);
  const int fd = Connect(proxy.port());
  Send(fd, "CONNECT 192.0.2.1:443 HTTP/1.1\r\nHost: 192.0.2.1:443\r\n\r\n");
  EXPECT_NE(ReadAll(fd).find("502"), std::string::npos);
  ::close(fd);
}

}  // namespace
}  // namespace test_support
