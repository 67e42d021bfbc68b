// The proxy-core tool as the browser meets it: a real child process started
// with "run -c <file>", serving mixed inbounds on loopback, routing them to
// direct, SOCKS5 and HTTP outbounds (loopback upstreams with credentials),
// answering the delay request of its control API, and refusing bad
// configurations with a non-zero exit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "browser/json_util.h"
#include "platform/file_descriptor.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "support/loopback_http_server.h"
#include "support/loopback_listener.h"
#include "support/loopback_proxy.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::LoopbackHttpServer;
using test_support::LoopbackProxy;

const char kCoreBinary[] = OMBRIX_BINARY_DIR "/tools/proxy-core/proxy-core";
constexpr int kIoMs = 10000;
constexpr int kExitUsage = 2;
constexpr int kExitConfig = 1;
constexpr int kExitPortTaken = 5;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

int ConnectLoopback(int port) {
  const auto address = platform::NumericAddress("127.0.0.1", port);
  return platform::ConnectTcp(*address, kIoMs);
}

// Everything the peer sends until it closes (bounded wait).
std::string ReadUntilClosed(int fd) {
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = platform::RecvSome(fd, buffer, sizeof buffer, kIoMs)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// One proxy-core child with its configuration file and captured stderr.
class CoreChild {
 public:
  CoreChild() = default;
  ~CoreChild() { Stop(); }

  // Starts `proxy-core <args>` (with "run -c <config file>" when args is
  // empty) and waits until every port in `ready_ports` accepts, or until the
  // child exits. true when it runs.
  bool Start(const json& config, const std::vector<std::string>& env, const std::vector<int>& ready_ports,
             std::vector<std::string> args = {}) {
    config_path_ = dir_ / "proxy-runtime.json";
    std::ofstream(config_path_) << config.dump(2);
    return StartRaw(args.empty() ? std::vector<std::string>{"run", "-c", config_path_.string()} : args, env,
                    ready_ports);
  }

  bool StartRaw(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::vector<int>& ready_ports) {
    const int err_fd = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kCoreBinary};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.extra_env = env;
    options.fd_map = {{2, err_fd}};
    std::string error;
    const auto pid = platform::Spawn(options, &error);
    ::close(err_fd);
    if (!pid) {
      ADD_FAILURE() << "spawn failed: " << error;
      return false;
    }
    pid_ = *pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int port : ready_ports) {
      while (true) {
        if (platform::WaitForExit(pid_, 0, &status_)) {
          pid_ = 0;
          return false;
        }
        const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), 100);
        if (fd >= 0) {
          ::close(fd);
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return true;
  }

  // Waits (bounded) for the child to end on its own; its wait status.
  std::optional<int> WaitExit(int timeout_ms = 10000) {
    if (pid_ > 0 && platform::WaitForExit(pid_, timeout_ms, &status_)) pid_ = 0;
    if (pid_ > 0) return std::nullopt;
    return status_;
  }

  void Stop() {
    if (pid_ > 0) platform::StopProcess(pid_, 2000);
    pid_ = 0;
  }

  pid_t pid() const { return pid_; }
  std::string stderr_text() const { return ReadText(dir_ / "stderr.txt"); }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  test_support::TempDir dir_;
  std::filesystem::path config_path_;
  pid_t pid_ = 0;
  int status_ = -1;
};

// The SOCKS5 CONNECT request for an address of the given type (1, 3 or 4).
std::string Socks5Connect(char address_type, const std::string& host, int port, char command = 0x01) {
  std::string request{0x05, command, 0x00, address_type};
  if (address_type == 0x03) {
    request += static_cast<char>(host.size());
    request += host;
  } else {
    unsigned char raw[16];
    ::inet_pton(address_type == 0x01 ? AF_INET : AF_INET6, host.c_str(), raw);
    request.append(reinterpret_cast<char*>(raw), address_type == 0x01 ? 4 : 16);
  }
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  return request;
}

// Opens a SOCKS5 tunnel on `fd`; the reply code (0 = connected), or -1 when
// the server closed without one.
int Socks5Handshake(int fd, const std::string& connect_request) {
  unsigned char choice[2];
  if (!platform::SendAll(fd, std::string("\x05\x01\x00", 3), kIoMs) || !platform::RecvExact(fd, choice, 2, kIoMs) ||
      choice[1] != 0x00) {
    return -1;
  }
  unsigned char reply[10];
  if (!platform::SendAll(fd, connect_request, kIoMs) || !platform::RecvExact(fd, reply, sizeof reply, kIoMs)) {
    return -1;
  }
  return reply[1];
}

std::string PageRequest(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host +
         "\r\nUser-Agent: test-browser\r\nAccept: text/html\r\nProxy-Connection: keep-alive\r\n\r\n";
}

// How a test client asks the core for http://origin.test/<path>.
enum class ClientKind { kSocks5Domain, kHttpAbsolute, kHttpConnect };

std::string FetchPage(int core_port, ClientKind kind, const std::string& path) {
  const int fd = ConnectLoopback(core_port);
  if (fd < 0) return "connect failed";
  std::string reply;
  switch (kind) {
    case ClientKind::kSocks5Domain:
      if (Socks5Handshake(fd, Socks5Connect(0x03, "origin.test", 80)) == 0 &&
          platform::SendAll(fd, PageRequest(path, "origin.test"), kIoMs)) {
        reply = ReadUntilClosed(fd);
      }
      break;
    case ClientKind::kHttpAbsolute:
      if (platform::SendAll(fd, PageRequest("http://origin.test" + path, "origin.test"), kIoMs)) {
        reply = ReadUntilClosed(fd);
      }
      break;
    case ClientKind::kHttpConnect: {
      std::string head, established;
      char c;
      if (platform::SendAll(fd, std::string("CONNECT origin.test:80 HTTP/1.1\r\nHost: origin.test:80\r\n\r\n"),
                            kIoMs)) {
        // Read the CONNECT answer byte by byte so no page byte is taken with it.
        while (established.find("\r\n\r\n") == std::string::npos && platform::RecvExact(fd, &c, 1, kIoMs)) {
          established += c;
        }
        if (established.rfind("HTTP/1.1 200", 0) == 0 &&
            platform::SendAll(fd, PageRequest(path, "origin.test"), kIoMs)) {
          reply = ReadUntilClosed(fd);
        } else {
          reply = established;
        }
      }
      break;
    }
  }
  ::close(fd);
  return reply;
}

std::string Body(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::vector<json> ReadConnectionLog(const std::filesystem::path& path) {
  std::vector<json> lines;
  std::istringstream text(ReadText(path));
  std::string line;
  while (std::getline(text, line)) lines.push_back(json::parse(line, nullptr, false));
  return lines;
}

std::string BigBody() {
  std::string body(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return body;
}

// A fixture with a loopback origin, two upstream proxies with credentials,
// and a running core whose inbounds route to each kind of outbound.
class ProxyCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (LoopbackProxy* upstream : {&socks_upstream_, &http_upstream_}) {
      upstream->MapHost("origin.test", origin_.port());
      upstream->MapHost("check.test", origin_.port());
      upstream->MapHost("tls.test", tls_origin_.port());
      upstream->MapHost("closed.test", closing_origin_.port());
    }
    silent_listener_ = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 8, nullptr);
    // A bind failure means another process took a picked port in between; try afresh.
    for (int attempt = 0; attempt < 3; ++attempt) {
      ports_ = test_support::FreeLoopbackPorts(7);
      core_ = std::make_unique<CoreChild>();
      if (core_->Start(Config(), Env(), ports_)) return;
      const auto status = core_->WaitExit();
      if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != kExitPortTaken) break;
    }
    FAIL() << "proxy-core did not start: " << core_->stderr_text();
  }

  void TearDown() override {
    core_.reset();
    if (silent_listener_ >= 0) ::close(silent_listener_);
  }

  int api_port() const { return ports_[0]; }
  int dead_port() const { return dead_.port(); }
  int inbound_port(const std::string& tag) const {
    static const std::vector<std::string> kTags = {"in-direct", "in-socks", "in-http", "in-final", "in-tuic",
                                                   "in-badauth"};
    return ports_[1 + (std::find(kTags.begin(), kTags.end(), tag) - kTags.begin())];
  }

  json Config() const {
    json inbounds = json::array();
    json rules = json::array();
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"in-direct", "direct"},
                                                                                 {"in-socks", "node-socks"},
                                                                                 {"in-http", "node-http"},
                                                                                 {"in-final", ""},
                                                                                 {"in-tuic", "node-tuic"},
                                                                                 {"in-badauth", "node-badauth"}}) {
      inbounds.push_back({{"type", "mixed"}, {"tag", in}, {"listen", "127.0.0.1"}, {"listen_port", inbound_port(in)}});
      if (!out.empty()) rules.push_back({{"inbound", json::array({in})}, {"outbound", out}});
    }
    return {
        {"log", {{"level", "warn"}}},
        {"inbounds", inbounds},
        {"outbounds",
         json::array({
             {{"type", "direct"}, {"tag", "direct"}},
             {{"type", "socks"}, {"tag", "node-socks"}, {"server", "127.0.0.1"}, {"server_port", socks_upstream_.port()},
              {"version", "5"}, {"username", "sock-user"}, {"password", "s3cret:pw"}},
             {{"type", "http"}, {"tag", "node-http"}, {"server", "127.0.0.1"}, {"server_port", http_upstream_.port()},
              {"username", "http-user"}, {"password", "p@ss:word"}},
             {{"type", "tuic"}, {"tag", "node-tuic"}, {"server", "127.0.0.1"}, {"server_port", 9},
              {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"password", "p"}},
             {{"type", "socks"}, {"tag", "node-badauth"}, {"server", "127.0.0.1"},
              {"server_port", socks_upstream_.port()}, {"version", "5"}, {"username", "sock-user"},
              {"password", "wrong"}},
             {{"type", "socks"}, {"tag", "node-dead"}, {"server", "127.0.0.1"}, {"server_port", dead_port()},
              {"version", "5"}},
             {{"type", "http"}, {"tag", "node-silent"}, {"server", "127.0.0.1"},
              {"server_port", platform::LocalPort(silent_listener_)}},
         })},
        {"route", {{"rules", rules}, {"final", "node-http"}}},
        {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api_port())}}}}},
    };
  }

  std::vector<std::string> Env() const {
    return {"QUORL_PROXY_CORE_TEST_HOSTS=origin.test=127.0.0.1:" + std::to_string(origin_.port()) +
                ",check.test=127.0.0.1:" + std::to_string(origin_.port()) +
                ",tls.test=127.0.0.1:" + std::to_string(tls_origin_.port()) +
                ",closed.test=127.0.0.1:" + std::to_string(closing_origin_.port()),
            "QUORL_PROXY_CORE_TEST_CONN_LOG=" + core_log().string(), "QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY=1"};
  }

  std::filesystem::path core_log() const { return log_dir_ / "connections.jsonl"; }

  // The control API's answer: status line and body.
  std::pair<std::string, json> AskDelay(const std::string& target) {
    const int fd = ConnectLoopback(api_port());
    // One send, as the browser does it.
    EXPECT_TRUE(platform::SendAll(
        fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", kIoMs));
    const std::string reply = ReadUntilClosed(fd);
    ::close(fd);
    return {reply.substr(0, reply.find("\r\n")), json::parse(Body(reply), nullptr, false)};
  }

  const std::string big_body_ = BigBody();
  LoopbackHttpServer origin_{[this](const HttpRequest& request, HttpConnection& connection) {
    if (request.Path() == "/big") {
      connection.Respond(200, big_body_, "application/octet-stream");
    } else if (request.Path() == "/generate_204") {
      connection.Respond(204, "");
    } else {
      connection.Respond(200, "<html><title>page</title><body>" + request.Path() + " " +
                                  request.Header("connection") + "</body></html>",
                         "text/html");
    }
  }};
  // A TLS server as far as a delay test can tell: a ClientHello gets a TLS
  // record back (an alert).
  test_support::LoopbackListener tls_origin_{[](int fd) {
    char hello[5];
    if (platform::RecvExact(fd, hello, sizeof hello, kIoMs)) {
      platform::SendAll(fd, std::string("\x15\x03\x03\x00\x02\x02\x28", 7), kIoMs);
    }
  }};
  // Takes the connection and closes it unanswered, as a node with no way out
  // does once its tunnel is open.
  test_support::LoopbackListener closing_origin_{[](int) {}};
  LoopbackProxy socks_upstream_{LoopbackProxy::Kind::kSocks5, "sock-user", "s3cret:pw"};
  LoopbackProxy http_upstream_{LoopbackProxy::Kind::kHttp, "http-user", "p@ss:word"};
  test_support::TempDir log_dir_;
  int silent_listener_ = -1;  // accepts into its backlog and never answers
  std::vector<int> ports_;     // the API and six inbounds
  // Refuses every connection for the whole test: a port merely freed could be
  // taken by a test beside this one, or become a connection's own port.
  test_support::RefusingLoopbackPort dead_;
  std::unique_ptr<CoreChild> core_;
};

TEST_F(ProxyCoreTest, PageLoadsThroughEveryRouteAndClientProtocol) {
  struct Row {
    std::string inbound;
    ClientKind client;
    std::string outbound;              // expected in the connection log
    const LoopbackProxy* upstream;     // expected to carry the connection
  };
  const std::vector<Row> rows = {
      {"in-direct", ClientKind::kSocks5Domain, "direct", nullptr},
      {"in-direct", ClientKind::kHttpAbsolute, "direct", nullptr},
      {"in-direct", ClientKind::kHttpConnect, "direct", nullptr},
      {"in-socks", ClientKind::kSocks5Domain, "node-socks", &socks_upstream_},
      {"in-socks", ClientKind::kHttpAbsolute, "node-socks", &socks_upstream_},
      {"in-http", ClientKind::kSocks5Domain, "node-http", &http_upstream_},
      {"in-http", ClientKind::kHttpConnect, "node-http", &http_upstream_},
      // No rule names this inbound: route.final carries it.
      {"in-final", ClientKind::kHttpAbsolute, "node-http", &http_upstream_},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.inbound + " row " + std::to_string(i));
    const size_t socks_before = socks_upstream_.destinations().size();
    const size_t http_before = http_upstream_.destinations().size();
    const std::string path = "/page" + std::to_string(i);
    const std::string reply = FetchPage(inbound_port(row.inbound), row.client, path);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(Body(reply).find("<title>page</title><body>" + path), std::string::npos) << reply;
    // The origin saw an origin-form request that ends the connection.
    EXPECT_EQ(origin_.requests().back().target, path);

    const std::vector<json> log = ReadConnectionLog(core_log());
    ASSERT_EQ(log.size(), i + 1);
    EXPECT_EQ(log.back(), (json{{"source", row.inbound}, {"outbound", row.outbound},
                                {"destination", "origin.test:80"}, {"ok", true}, {"error", ""}}));
    EXPECT_EQ(socks_upstream_.destinations().size(), socks_before + (row.upstream == &socks_upstream_ ? 1 : 0));
    EXPECT_EQ(http_upstream_.destinations().size(), http_before + (row.upstream == &http_upstream_ ? 1 : 0));
    if (row.upstream) {
      EXPECT_EQ(row.upstream->destinations().back(), "origin.test:80");
    }
  }
  EXPECT_EQ(socks_upstream_.auth_failures(), 0);
  EXPECT_EQ(http_upstream_.auth_failures(), 0);
  EXPECT_NE(Body(FetchPage(inbound_port("in-direct"), ClientKind::kHttpAbsolute, "/x")).find("/x close"),
            std::string::npos);
}

TEST_F(ProxyCoreTest, LargeBodiesArriveWholeThroughEachOutbound) {
  for (const std::string inbound : {"in-direct", "in-socks", "in-http"}) {
    SCOPED_TRACE(inbound);
    const std::string reply = FetchPage(inbound_port(inbound), ClientKind::kSocks5Domain, "/big");
    EXPECT_TRUE(Body(reply) == big_body_) << "got " << Body(reply).size() << " of " << big_body_.size();
  }
}

TEST_F(ProxyCoreTest, Socks5AddressTypesAndRefusals) {
  // An IPv6 loopback destination of our own, answering one line.
  const int v6_listener = platform::ListenTcp(*platform::NumericAddress("::1", 0), 4, nullptr);
  if (v6_listener < 0) GTEST_SKIP() << "no IPv6 loopback here";
  const int v6_port = platform::LocalPort(v6_listener);
  std::thread v6_server([v6_listener] {
    const int client = ::accept(v6_listener, nullptr, nullptr);
    if (client >= 0) {
      platform::SendAll(client, std::string("hello over v6"), kIoMs);
      ::close(client);
    }
  });

  struct Row {
    const char* what;
    std::string request;
    int reply;  // SOCKS5 reply code
  };
  const std::vector<Row> rows = {
      {"IPv4 literal", Socks5Connect(0x01, "127.0.0.1", origin_.port()), 0x00},
      {"IPv6 literal", Socks5Connect(0x04, "::1", v6_port), 0x00},
      {"domain through the host map", Socks5Connect(0x03, "origin.test", 80), 0x00},
      {"closed loopback port", Socks5Connect(0x01, "127.0.0.1", dead_port()), 0x05},
      {"outside loopback is refused by the guard", Socks5Connect(0x01, "192.0.2.7", 80), 0x02},
      {"name outside the host map is never looked up", Socks5Connect(0x03, "example.com", 80), 0x02},
      {"BIND is not served", Socks5Connect(0x01, "127.0.0.1", origin_.port(), 0x02), 0x07},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int fd = ConnectLoopback(inbound_port("in-direct"));
    EXPECT_EQ(Socks5Handshake(fd, row.request), row.reply);
    if (row.request[3] == 0x04 && row.reply == 0) {
      EXPECT_EQ(ReadUntilClosed(fd), "hello over v6");
    }
    ::close(fd);
  }
  v6_server.join();
  ::close(v6_listener);
}

// A destination is a host name or an address, whoever names it and however:
// a SOCKS5 domain or an HTTP target holding CR and LF would go on as lines of
// their own in an HTTP upstream's CONNECT (a second request, carrying the
// node's credentials), or into a SOCKS5 upstream's request. Neither upstream
// is even dialled.
TEST_F(ProxyCoreTest, ADestinationThatIsNoHostNameReachesNoUpstream) {
  const std::string smuggled = "origin.test:80 HTTP/1.1\r\nHost: x\r\n\r\nGET http://origin.test/smuggled HTTP/1.1\r\nX:";
  struct Row {
    const char* what;
    std::string inbound;
    std::string request;
    int reply;  // SOCKS5 reply code
  };
  const Row rows[] = {
      {"CR and LF to an HTTP node", "in-http", Socks5Connect(0x03, smuggled, 80), 0x04},
      {"CR and LF to a SOCKS5 node", "in-socks", Socks5Connect(0x03, smuggled, 80), 0x04},
      {"a blank to the final route", "in-final", Socks5Connect(0x03, "origin.test extra", 80), 0x04},
      {"a NUL byte, direct", "in-direct", Socks5Connect(0x03, std::string("origin.test\0x", 13), 80), 0x04},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int fd = ConnectLoopback(inbound_port(row.inbound));
    EXPECT_EQ(Socks5Handshake(fd, row.request), row.reply);
    ::close(fd);
  }
  // The same over the HTTP side of the listener.
  const int fd = ConnectLoopback(inbound_port("in-http"));
  platform::SendAll(fd, std::string("CONNECT origin.test\"x:80 HTTP/1.1\r\nHost: x\r\n\r\n"), kIoMs);
  const std::string reply = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;

  EXPECT_TRUE(http_upstream_.destinations().empty());
  EXPECT_TRUE(socks_upstream_.destinations().empty());
  EXPECT_EQ(origin_.request_count(), 0);
}

TEST_F(ProxyCoreTest, FailedConnectionsAnswerCleanly) {
  struct Row {
    const char* what;
    std::string inbound;
    ClientKind client;
    std::string expect_prefix;  // of the reply the client gets
    std::string log_error;      // part of the logged error
  };
  const std::vector<Row> rows = {
      {"unsupported outbound over SOCKS5", "in-tuic", ClientKind::kSocks5Domain, "", "tuic protocol is spoken by no proxy engine"},
      {"unsupported outbound over HTTP", "in-tuic", ClientKind::kHttpConnect, "HTTP/1.1 502", "no proxy engine"},
      {"upstream refuses the password", "in-badauth", ClientKind::kHttpAbsolute, "HTTP/1.1 502", "refused the user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string reply = FetchPage(inbound_port(row.inbound), row.client, "/never");
    EXPECT_EQ(reply.rfind(row.expect_prefix, 0), 0u) << reply;
    const json last = ReadConnectionLog(core_log()).back();
    EXPECT_EQ(last["ok"], false);
    EXPECT_NE(last["error"].get<std::string>().find(row.log_error), std::string::npos) << last;
  }
  EXPECT_EQ(origin_.request_count(), 0);

  // Clients that do not speak either protocol properly are answered and closed.
  const std::vector<std::pair<std::string, std::string>> bad_clients = {
      {"GET /not-absolute HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET http://origin.test/ HTTP/1.1\r\nX-Filler: " + std::string(20000, 'x') + "\r\n\r\n", "HTTP/1.1 431"},
      {std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9), ""},  // SOCKS4 is closed at once
  };
  for (const auto& [request, expect_prefix] : bad_clients) {
    const int fd = ConnectLoopback(inbound_port("in-direct"));
    platform::SendAll(fd, request, kIoMs);
    const std::string reply = ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_EQ(reply.rfind(expect_prefix, 0), 0u) << reply.substr(0, 80);
    if (expect_prefix.empty()) {
      EXPECT_EQ(reply, "");
    }
  }
}

TEST_F(ProxyCoreTest, DelayRequestAnswersOncePerConnection) {
  const std::string check_https = "url=https%3A%2F%2Ftls.test%2Fgenerate_204";
  const std::string check_http = "url=http%3A%2F%2Fcheck.test%2Fgenerate_204";
  // The tunnel to this https URL opens, and no answer comes through it.
  const std::string no_tls = "url=https%3A%2F%2Fclosed.test%2Fgenerate_204";
  struct Row {
    std::string target;
    std::string status;  // status line
    bool has_delay;
    std::string message;  // part of "message" when there is no delay
  };
  const std::vector<Row> rows = {
      // The browser's own request shape: https URL, timeout in ms.
      {"/proxies/direct/delay?" + check_https + "&timeout=1500", "HTTP/1.1 200 OK", true, ""},
      {"/proxies/node-socks/delay?" + check_https + "&timeout=5000", "HTTP/1.1 200 OK", true, ""},
      {"/proxies/node-http/delay?" + check_http + "&timeout=1500", "HTTP/1.1 200 OK", true, ""},
      {"/proxies/node-http/delay?" + check_https + "&timeout=5000", "HTTP/1.1 200 OK", true, ""},
      // A tunnel that opens is no answer, whichever node opened it.
      {"/proxies/node-http/delay?" + no_tls + "&timeout=5000", "HTTP/1.1 503 Service Unavailable", false,
       "without an answer"},
      {"/proxies/node-socks/delay?" + no_tls + "&timeout=5000", "HTTP/1.1 503 Service Unavailable", false,
       "without an answer"},
      {"/proxies/direct/delay?" + no_tls + "&timeout=5000", "HTTP/1.1 503 Service Unavailable", false,
       "without an answer"},
      {"/proxies/node-socks/delay?timeout=1500&" + check_http, "HTTP/1.1 200 OK", true, ""},
      // Unreachable nodes: refused, unsupported, silent past the time-out.
      {"/proxies/node-dead/delay?" + check_https + "&timeout=1500", "HTTP/1.1 503 Service Unavailable", false,
       "Connection refused"},
      {"/proxies/node-tuic/delay?" + check_https + "&timeout=1500", "HTTP/1.1 503 Service Unavailable", false,
       "no proxy engine"},
      {"/proxies/node-silent/delay?" + check_https + "&timeout=200", "HTTP/1.1 504 Gateway Timeout", false,
       "Timeout"},
      {"/proxies/node-missing/delay?" + check_https + "&timeout=1500", "HTTP/1.1 404 Not Found", false, "not found"},
      {"/proxies/direct/delay?" + check_https, "HTTP/1.1 400 Bad Request", false, "timeout"},
      {"/proxies/direct/delay?url=ftp%3A%2F%2Fcheck.test%2F&timeout=100", "HTTP/1.1 400 Bad Request", false, "url"},
      {"/version", "HTTP/1.1 404 Not Found", false, "not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const auto [status, body] = AskDelay(row.target);
    EXPECT_EQ(status, row.status);
    ASSERT_TRUE(body.is_object()) << body;
    if (row.has_delay) {
      ASSERT_TRUE(body.contains("delay") && body["delay"].is_number_integer()) << body;
      EXPECT_GE(body["delay"].get<int>(), 1);
    } else {
      EXPECT_FALSE(body.contains("delay"));
      EXPECT_NE(body.value("message", "").find(row.message), std::string::npos) << body;
    }
  }
  // The http:// rows fetched the check URL itself through their outbound.
  EXPECT_EQ(origin_.requests().back().target, "/generate_204");
}

// Connections that sit idle cannot lock the browser out: once every slot is
// taken, the one idle longest gives its slot to the next client, on the
// listeners (a handshake never finished, a tunnel left open) and on the
// control API alike. A core that is not full cuts nothing.
TEST_F(ProxyCoreTest, IdleConnectionsGiveTheirSlotsUpWhenTheCoreIsFull) {
  platform::RaiseDescriptorLimit();
  const auto idle_past_the_limit = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); };
  const int kept = ConnectLoopback(inbound_port("in-direct"));
  ASSERT_EQ(Socks5Handshake(kept, Socks5Connect(0x03, "tls.test", 80)), 0);
  idle_past_the_limit();
  // Not full: the idle tunnel still carries bytes.
  ASSERT_TRUE(platform::SendAll(kept, std::string("hello"), kIoMs));
  char answer[2] = {};
  EXPECT_TRUE(platform::RecvExact(kept, answer, 2, kIoMs));
  EXPECT_EQ(answer[0], '\x15');
  ::close(kept);

  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {  // tunnels, opened first, idle longest
    idle.push_back(ConnectLoopback(inbound_port("in-direct")));
    ASSERT_EQ(Socks5Handshake(idle.back(), Socks5Connect(0x03, "tls.test", 80)), 0);
  }
  while (idle.size() < 512) idle.push_back(ConnectLoopback(inbound_port("in-direct")));  // silent handshakes
  for (int i = 0; i < 32; ++i) idle.push_back(ConnectLoopback(api_port()));
  for (const int fd : idle) ASSERT_GE(fd, 0);
  idle_past_the_limit();

  const auto [status, body] = AskDelay("/proxies/direct/delay?url=https%3A%2F%2Ftls.test%2F&timeout=5000");
  EXPECT_EQ(status, "HTTP/1.1 200 OK") << body;
  const std::string page = FetchPage(inbound_port("in-direct"), ClientKind::kSocks5Domain, "/after");
  EXPECT_NE(page.find("/after"), std::string::npos) << page;
  // The tunnel idle longest was the one ended: it is closed, not silent.
  char byte;
  EXPECT_EQ(platform::RecvSome(idle.front(), &byte, 1, kIoMs), 0);
  for (const int fd : idle) ::close(fd);
}

TEST_F(ProxyCoreTest, SigtermEndsTheCoreAtOnceWithOpenTunnels) {
  const int fd = ConnectLoopback(inbound_port("in-direct"));
  ASSERT_EQ(Socks5Handshake(fd, Socks5Connect(0x03, "origin.test", 80)), 0);  // an idle open tunnel
  platform::SignalProcess(core_->pid(), SIGTERM);
  const auto status = core_->WaitExit(3000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(ReadUntilClosed(fd), "");
  ::close(fd);
}

// An HTTP upstream's answer to CONNECT counts as a tunnel only with a status
// of three digits from 200 to 299: "+200", " 200" or "2000" (which a number
// reader takes for 200) is no success, and the client is told so.
TEST(ProxyCoreUpstreamTest, OnlyAThreeDigitStatusOpensATunnel) {
  for (const std::string status : {"+200", "2000", "0200"}) {
    SCOPED_TRACE(status);
    const std::string answer = "HTTP/1.1 " + status + " OK\r\n\r\n";
    test_support::LoopbackListener upstream([&answer](int fd) {
      char head[512];
      if (platform::RecvSome(fd, head, sizeof head, kIoMs) > 0) platform::SendAll(fd, answer, kIoMs);
    });
    const std::vector<int> ports = test_support::FreeLoopbackPorts(1);
    const json config = {
        {"inbounds", json::array({{{"type", "mixed"}, {"tag", "in"}, {"listen", "127.0.0.1"},
                                   {"listen_port", ports[0]}}})},
        {"outbounds", json::array({{{"type", "http"}, {"tag", "node"}, {"server", "127.0.0.1"},
                                    {"server_port", upstream.port()}}})},
        {"route", {{"final", "node"}}},
    };
    CoreChild core;
    ASSERT_TRUE(core.Start(config, {"QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY=1"}, ports)) << core.stderr_text();
    const int fd = ConnectLoopback(ports[0]);
    EXPECT_NE(Socks5Handshake(fd, Socks5Connect(0x01, "127.0.0.1", 80)), 0);
    ::close(fd);
  }
}

TEST(ProxyCoreConfigTest, ControlSecretIsRequiredWhenTheFileSetsOne) {
  const std::vector<int> ports = test_support::FreeLoopbackPorts(1);
  const json config = {
      {"experimental",
       {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(ports[0])}, {"secret", "t0ken"}}}}}};
  CoreChild core;
  ASSERT_TRUE(core.Start(config, {"QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY=1"}, ports)) << core.stderr_text();
  for (const auto& [authorization, status] : std::vector<std::pair<std::string, std::string>>{
           {"", "HTTP/1.1 401"},
           {"Authorization: Bearer wrong\r\n", "HTTP/1.1 401"},
           {"Authorization: Bearer t0ken\r\n", "HTTP/1.1 404"},  // let in; the tag is unknown
       }) {
    SCOPED_TRACE(authorization);
    const int fd = ConnectLoopback(ports[0]);
    platform::SendAll(fd,
                      "GET /proxies/none/delay?url=http%3A%2F%2Fa.test%2F&timeout=10 HTTP/1.1\r\n" + authorization +
                          "\r\n",
                      kIoMs);
    EXPECT_EQ(ReadUntilClosed(fd).rfind(status, 0), 0u);
    ::close(fd);
  }
}

TEST(ProxyCoreConfigTest, BadConfigurationsExitNonZeroWithAMessage) {
  const int taken = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 1, nullptr);
  const int taken_port = platform::LocalPort(taken);
  const json good_inbound = {{"type", "mixed"}, {"tag", "in-a"}, {"listen", "127.0.0.1"}, {"listen_port", 9}};
  auto with = [&](const std::function<void(json&)>& change) {
    json config = {{"inbounds", json::array({good_inbound})},
                   {"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}}})},
                   {"route", {{"rules", json::array()}, {"final", "direct"}}}};
    change(config);
    return config.dump();
  };
  struct Row {
    const char* what;
    std::optional<std::string> file;  // no value: the file is not there
    std::vector<std::string> args;    // empty: run -c <file>
    std::vector<std::string> env;
    int exit_code;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"no arguments", "", {"help"}, {}, kExitUsage, "usage: proxy-core run -c"},
      {"missing file", std::nullopt, {}, {}, kExitConfig, "cannot open"},
      {"not JSON", "{\"inbounds\": [", {}, {}, kExitConfig, "not valid JSON"},
      {"not an object", "[]", {}, {}, kExitConfig, "must be a JSON object"},
      {"unknown inbound type", with([](json& c) { c["inbounds"][0]["type"] = "tun"; }), {}, {}, kExitConfig,
       "unknown inbound type \"tun\""},
      {"port out of range", with([](json& c) { c["inbounds"][0]["listen_port"] = 70000; }), {}, {}, kExitConfig,
       "listen_port"},
      {"listen is a name", with([](json& c) { c["inbounds"][0]["listen"] = "localhost"; }), {}, {}, kExitConfig,
       "must be an IP address"},
      {"rule to a missing outbound",
       with([](json& c) { c["route"]["rules"] = json::array({{{"inbound", "in-a"}, {"outbound", "node-x"}}}); }), {},
       {}, kExitConfig, "unknown outbound \"node-x\""},
      {"socks outbound without a server",
       with([](json& c) { c["outbounds"].push_back({{"type", "socks"}, {"tag", "node-s"}}); }), {}, {}, kExitConfig,
       "\"server\" is required"},
      {"bad control address",
       with([](json& c) { c["experimental"] = {{"clash_api", {{"external_controller", "nowhere"}}}}; }), {}, {},
       kExitConfig, "external_controller"},
      {"host map outside loopback", with([](json&) {}), {}, {"QUORL_PROXY_CORE_TEST_HOSTS=a.test=192.0.2.1:80"},
       kExitConfig, "QUORL_PROXY_CORE_TEST_HOSTS"},
      {"port already taken", with([&](json& c) { c["inbounds"][0]["listen_port"] = taken_port; }), {}, {},
       kExitPortTaken, "cannot listen on 127.0.0.1:" + std::to_string(taken_port)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CoreChild core;
    std::vector<std::string> args = row.args;
    if (args.empty()) {
      args = {"run", "-c", core.path("config.json").string()};
      if (row.file) std::ofstream(core.path("config.json")) << *row.file;
    }
    ASSERT_TRUE(core.StartRaw(args, row.env, {}));
    const auto status = core.WaitExit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), row.exit_code);
    EXPECT_NE(core.stderr_text().find(row.message), std::string::npos) << core.stderr_text();
  }
  ::close(taken);
}

}  // namespace
