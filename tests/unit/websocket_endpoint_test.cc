// The one-time WebSocket endpoint of the DevTools window, against a real
// loopback socket: the handshake and its refusals, framing both ways, the
// one place, and the faults that close the connection.
#include "engine/websocket_endpoint.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "support/poll.h"
#include "support/websocket_client.h"

namespace {

using cef_engine::OneTimeWebSocketEndpoint;
using test_support::ClientFrame;
using test_support::CloseCode;

test_support::ServerFrame ReadFrame(int fd) { return test_support::ReadServerFrame(fd, 10000); }

// The one origin the endpoint is set up to accept; the refusal test expects 403 for another origin
// or none.
constexpr char kOrigin[] = "devtools://devtools";
constexpr int kWaitMs = 10000;

// What the endpoint's callbacks saw (they run on its reading thread).
struct Seen {
  // Guards both fields below. The callbacks write from another thread, so the test has to lock as
  // well when it reads messages directly.
  std::mutex mutex;
  std::vector<std::string> messages;
  int closed = 0;

  size_t message_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
  int closed_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
  }
};

class EndpointTest : public ::testing::Test {
 protected:
  // The default is 64 MiB; the test of faulty frames passes 1024 so that small frames can exceed
  // it.
  void StartEndpoint(size_t max_message_bytes = 64u << 20) {
    OneTimeWebSocketEndpoint::Options options{kOrigin, max_message_bytes};
    endpoint_ = std::make_unique<OneTimeWebSocketEndpoint>(options);
    ASSERT_TRUE(endpoint_->Start(
        [this](std::string text) {
          std::lock_guard<std::mutex> lock(seen_.mutex);
          seen_.messages.push_back(std::move(text));
        },
        [this] {
          std::lock_guard<std::mutex> lock(seen_.mutex);
          ++seen_.closed;
        }));
  }

  void TearDown() override {
    // endpoint_ is declared before seen_ and would therefore be destroyed after it. Closing it
    // here happens while seen_, which the callbacks write to, still exists.
    if (endpoint_) endpoint_->Close();
    for (int fd : fds_) ::close(fd);
  }

  int Connect(int* error = nullptr) {
    const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", endpoint_->port()), kWaitMs, error);
    // The fixture owns each descriptor and closes it in TearDown, so tests must not close one
    // themselves.
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  std::string Handshake(const std::string& path, const std::string& origin, const std::string& host = "") {
    return test_support::WebSocketHandshake(endpoint_->port(), path, origin, host);
  }

  // The status line of the answer to `request` on a fresh connection.
  std::string StatusOf(const std::string& request, int* fd_out = nullptr) {
    const int fd = Connect();
    if (fd < 0) return "no connection";
    const std::string answer = test_support::ExchangeHandshake(fd, request, kWaitMs);
    if (fd_out) *fd_out = fd;
    last_answer_ = answer;
    // When the answer has no line end, find returns npos and the whole text is returned, so a
    // garbled answer appears in the failure message.
    return answer.substr(0, answer.find("\r\n"));
  }

  // A peer that is in.
  int Open() {
    int fd = -1;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. When no
    // connection is made, fd stays -1.
    EXPECT_EQ(StatusOf(Handshake(endpoint_->path(), kOrigin), &fd), "HTTP/1.1 101 Switching Protocols");
    return fd;
  }

  std::unique_ptr<OneTimeWebSocketEndpoint> endpoint_;
  Seen seen_;
  std::vector<int> fds_;
  std::string last_answer_;
};

TEST(WebSocketAcceptKey, MatchesTheProtocolsWorkedExample) {
  // The accept value is the base64 text of a SHA-1 over the key and a GUID fixed by the protocol,
  // so it is the same for a given key. The handshake test below expects this value again.
  EXPECT_EQ(cef_engine::WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(EndpointTest, PathIsAFreshUnguessableToken) {
  StartEndpoint();
  OneTimeWebSocketEndpoint other({kOrigin});
  ASSERT_TRUE(other.Start(nullptr, nullptr));
  // A slash and 32 further characters, the same shape as the wrong path in the refusal test.
  EXPECT_EQ(endpoint_->path().size(), 33u);
  EXPECT_NE(endpoint_->path(), other.path());
  EXPECT_EQ(endpoint_->Address(), "127.0.0.1:" + std::to_string(endpoint_->port()) + endpoint_->path());
  other.Close();
}

TEST_F(EndpointTest, RefusalsLeaveThePlaceForTheRightPeer) {
  StartEndpoint();
  const std::string path = endpoint_->path();
  const std::string port = std::to_string(endpoint_->port());
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  // The first path has the right length, so only its content can give it away. A foreign name that
  // resolves to loopback still shows in the Host header, hence the 403. With two origins the first
  // is the right one, so an endpoint that read only the first would let the request in.
  const Case cases[] = {
      {"wrong path", Handshake("/0123456789abcdef0123456789abcdef", kOrigin), "HTTP/1.1 404 Not Found"},
      {"path prefix", Handshake(path.substr(0, 20), kOrigin), "HTTP/1.1 404 Not Found"},
      {"web page origin", Handshake(path, "http://example.com"), "HTTP/1.1 403 Forbidden"},
      {"no origin", Handshake(path, ""), "HTTP/1.1 403 Forbidden"},
      {"another host name", Handshake(path, kOrigin, "rebound.example:" + port), "HTTP/1.1 403 Forbidden"},
      {"not an upgrade", "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: " + kOrigin + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two origins", "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: " + kOrigin +
                          "\r\nOrigin: http://example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  // The requests go to one endpoint in turn, so each refusal must leave it listening; otherwise
  // the next row would read "no connection".
  for (const Case& c : cases) EXPECT_EQ(StatusOf(c.request), c.status) << c.what;
  EXPECT_FALSE(endpoint_->connected());

  Open();
  EXPECT_NE(last_answer_.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  EXPECT_EQ(last_answer_.find("Sec-WebSocket-Extensions"), std::string::npos) << "frames are never compressed";
  // Polled because the flag may be set a moment after the peer has read the 101 answer.
  EXPECT_TRUE(test_support::PollUntil([&] { return endpoint_->connected(); }, kWaitMs));
  EXPECT_EQ(seen_.closed_count(), 0);
}

TEST_F(EndpointTest, SecondConnectionIsRefusedOnceAPeerIsIn) {
  StartEndpoint();
  Open();
  ASSERT_TRUE(test_support::PollUntil([&] { return endpoint_->connected(); }, kWaitMs));
  int error = 0;
  EXPECT_LT(Connect(&error), 0);
  // Refused by TCP itself, not by an HTTP answer: nothing listens on the port any more.
  EXPECT_EQ(error, ECONNREFUSED);
}

TEST_F(EndpointTest, MessagesBothWaysWithFragmentsPingAndLargeSizes) {
  StartEndpoint();
  const int fd = Open();
  const std::string large(70000, 'x');  // the 64-bit length form
  const std::string medium(300, 'y');   // the 16-bit length form
  // The high bit of the first byte marks a final frame and the low four bits give the kind: 0x81
  // is a whole text, 0x01 starts a fragmented one, 0x80 ends it and 0x89 is a ping. Five frames
  // sent in one go must therefore give three messages.
  std::string wire = ClientFrame(0x81, "{\"id\":1}") + ClientFrame(0x01, "{\"id\":") + ClientFrame(0x89, "hi") +
                     ClientFrame(0x80, "2}") + ClientFrame(0x81, large);
  ASSERT_TRUE(platform::SendAll(fd, wire, kWaitMs));
  ASSERT_TRUE(test_support::PollUntil([&] { return seen_.message_count() == 3; }, kWaitMs));
  {
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.messages[0], "{\"id\":1}");
    EXPECT_EQ(seen_.messages[1], "{\"id\":2}") << "fragments are put together, a ping between them answered";
    EXPECT_EQ(seen_.messages[2], large);
  }
  const auto pong = ReadFrame(fd);
  // Final bit plus kind 10, a pong, which has to repeat the payload of the ping.
  EXPECT_EQ(pong.first_byte, 0x8A);
  EXPECT_EQ(pong.payload, "hi");

  // Lengths of 2, 300 and 70000 cover the three length forms: up to 125 in the header byte, up to
  // 65535 in 16 bits, and 64 bits above that.
  for (const std::string& text : {std::string("{}"), medium, large}) {
    ASSERT_TRUE(endpoint_->Send(text));
    const auto frame = ReadFrame(fd);
    EXPECT_EQ(frame.first_byte, 0x81);
    EXPECT_EQ(frame.payload, text);
  }

  // The peer says goodbye: its close is answered and the owner told once.
  ASSERT_TRUE(platform::SendAll(fd, ClientFrame(0x88, std::string("\x03\xe8", 2)), kWaitMs));
  EXPECT_EQ(CloseCode(ReadFrame(fd)), 1000);
  EXPECT_TRUE(test_support::PollUntil([&] { return seen_.closed_count() == 1; }, kWaitMs));
  EXPECT_FALSE(endpoint_->connected());
  EXPECT_FALSE(endpoint_->Send("late"));
}

TEST_F(EndpointTest, FaultyFramesCloseTheConnectionWithTheirCode) {
  struct Case {
    const char* what;
    std::string frames;
    int code;
  };
  // With a limit of 1024, two fragments of 600 pass singly but reach 1200 together. The 5000-byte
  // frame is cut after its two header bytes and the 16-bit length. 0xC1 sets a reserved bit
  // although no extension was agreed, and 0x09 is a ping without the final bit, which control
  // frames must have.
  const Case cases[] = {
      {"frame over the limit", ClientFrame(0x81, std::string(2000, 'a')), 1009},
      // Only the header arrives: the size alone is enough to refuse it.
      {"announced size over the limit", ClientFrame(0x81, std::string(5000, 'a')).substr(0, 4), 1009},
      {"fragments over the limit", ClientFrame(0x01, std::string(600, 'a')) + ClientFrame(0x80, std::string(600, 'a')),
       1009},
      {"unmasked frame", ClientFrame(0x81, "{}", false), 1002},
      {"binary message", ClientFrame(0x82, "{}"), 1003},
      {"continuation without a start", ClientFrame(0x80, "{}"), 1002},
      {"extension bit set", ClientFrame(0xC1, "{}"), 1002},
      {"fragmented ping", ClientFrame(0x09, "x"), 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // seen_ outlives the endpoints of this loop, so the count starts again for each row. The
    // messages are not cleared: the check for zero below covers the earlier rows too.
    seen_.closed = 0;
    StartEndpoint(1024);
    const int fd = Open();
    ASSERT_TRUE(platform::SendAll(fd, c.frames, kWaitMs));
    EXPECT_EQ(CloseCode(ReadFrame(fd)), c.code);
    EXPECT_TRUE(test_support::PollUntil([&] { return seen_.closed_count() == 1; }, kWaitMs));
    EXPECT_EQ(seen_.message_count(), 0u);
    endpoint_->Close();
  }
}

TEST_F(EndpointTest, OwnerCloseSaysGoingAwayAndTellsNobody) {
  StartEndpoint();
  const int fd = Open();
  ASSERT_TRUE(test_support::PollUntil([&] { return endpoint_->connected(); }, kWaitMs));
  endpoint_->Close();
  // 1001 is the protocol's code for going away. The closed callback stays silent here, because the
  // owner ended the connection itself.
  EXPECT_EQ(CloseCode(ReadFrame(fd)), 1001);
  EXPECT_EQ(seen_.closed_count(), 0);
  EXPECT_FALSE(endpoint_->Send("after close"));
}

TEST_F(EndpointTest, CloseBeforeAnyPeerStopsListening) {
  StartEndpoint();
  // Read before Close, as the port is needed afterwards to show that nothing answers on it.
  const int port = endpoint_->port();
  endpoint_->Close();
  int error = 0;
  EXPECT_LT(platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), kWaitMs, &error), 0);
  EXPECT_EQ(error, ECONNREFUSED);
}

}  // namespace
