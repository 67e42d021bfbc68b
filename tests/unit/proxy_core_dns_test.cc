// A subscription's own DNS server is the one that knows its nodes' names:
// with the configuration the browser writes for such a subscription, the
// core looks the names up there (over UDP and over TCP), for a node an
// engine carries (shadowsocks through v2ray, to Debian's ss-server) and for
// one it relays itself (a SOCKS5 upstream); a DNS server of a kind the core
// does not speak is named in the node's problem.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "browser/proxy_dns_gap.h"
#include "browser/proxy_link_readers.h"
#include "browser/proxy_subscription.h"
#include "browser/proxy_singbox_config.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "support/loopback_listener.h"
#include "support/loopback_proxy.h"
#include "support/poll.h"
#include "support/proxy_engine_servers.h"
#include "support/socks5_fetch.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

const char kCoreBinary[] = OMBRIX_BINARY_DIR "/tools/proxy-core/proxy-core";
constexpr int kIoMs = 20000;

// A DNS server on loopback, over UDP and TCP on the same port, that knows
// some names (A records) and says "no such name" for the others. It records
// every name asked.
class LoopbackDns {
 public:
  // `answers_another_question`: each answer carries a question of its own
  // (the name's first letter changed), as a spoofed answer would.
  explicit LoopbackDns(std::map<std::string, std::string> names, bool answers_another_question = false)
      : names_(std::move(names)), answers_another_question_(answers_another_question) {
    for (int tries = 0; tries < 50 && udp_ < 0; ++tries) {
      tcp_ = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 8, nullptr);
      port_ = platform::LocalPort(tcp_);
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const auto address = platform::NumericAddress("127.0.0.1", port_);
      if (::bind(udp_, address->get(), address->length) != 0) {
        ::close(udp_);
        ::close(tcp_);
        udp_ = -1;
      }
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackDns() {
    stop_ = true;
    thread_.join();
    ::close(udp_);
    ::close(tcp_);
  }
  int port() const { return port_; }
  std::multiset<std::string> asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd fds[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      char buffer[512];
      if (fds[0].revents & POLLIN) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n > 0) {
          const std::string answer = Answer(std::string(buffer, static_cast<size_t>(n)), "udp");
          ::sendto(udp_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
      }
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        unsigned char size[2];
        if (client >= 0 && platform::RecvExact(client, size, 2, kIoMs)) {
          std::string query((size[0] << 8) | size[1], '\0');
          if (platform::RecvExact(client, query.data(), query.size(), kIoMs)) {
            const std::string answer = Answer(query, "tcp");
            const std::string framed = std::string{static_cast<char>(answer.size() >> 8),
                                                   static_cast<char>(answer.size() & 0xff)} + answer;
            platform::SendAll(client, framed, kIoMs);
          }
        }
        if (client >= 0) ::close(client);
      }
    }
  }

  // The answer to one query: its question back, and an A record when the
  // name is known and the question asks for one.
  std::string Answer(const std::string& query, const std::string& transport) {
    if (query.size() < 17) return std::string();
    std::string name;
    size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      const size_t length = static_cast<unsigned char>(query[at]);
      if (!name.empty()) name += '.';
      name += query.substr(at + 1, length);
      at += 1 + length;
    }
    const size_t question_end = at + 5;
    if (question_end > query.size()) return std::string();
    const bool wants_a = query[at + 1] == 0 && query[at + 2] == 1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.insert(transport + ":" + name);
    }
    const auto known = names_.find(name);
    std::string answer = query.substr(0, question_end);
    if (answers_another_question_) answer[13] = answer[13] == 'x' ? 'y' : 'x';
    answer[2] = static_cast<char>(0x81);
    answer[3] = static_cast<char>(known == names_.end() ? 0x83 : 0x80);
    answer[7] = known != names_.end() && wants_a ? 1 : 0;
    if (answer[7]) {
      in_addr address{};
      ::inet_pton(AF_INET, known->second.c_str(), &address);
      answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
      answer.append(reinterpret_cast<const char*>(&address), 4);
    }
    return answer;
  }

  std::map<std::string, std::string> names_;
  const bool answers_another_question_;
  int udp_ = -1, tcp_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::multiset<std::string> asked_;
  std::thread thread_;
};

ProxySubscription Subscription(const std::string& id, const std::string& dns) {
  ProxySubscription sub;
  sub.id = id;
  sub.name = id;
  sub.proxy_dns = {dns};
  return sub;
}

class ProxyCoreDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers.ok()) << servers.error();
    servers.SetCoreEnvironment(kCoreBinary);
  }
  void TearDown() override {
    if (pid > 0) platform::StopProcess(pid, 2000);
    test_support::ProxyEngineServers::ClearCoreEnvironment();
  }

  // Runs the core on the configuration the browser builds for `nodes`; true
  // once its control API answers.
  bool StartCore(const std::vector<ProxyNode>& nodes, const std::vector<ProxySubscription>& subscriptions) {
    const int api = test_support::QuietLoopbackPort();
    for (const ProxyNode& node : nodes) ports[node.id] = test_support::QuietLoopbackPort();
    return StartCoreOn(BuildSingBoxConfig(nodes, ports, api, subscriptions, ""), api);
  }

  // Runs the core on `config`, whose control API listens at `api`; true
  // once it answers (the names are looked up before it does).
  bool StartCoreOn(const json& config, int api) {
    std::ofstream(dir / "proxy-runtime.json") << config.dump();
    const int err_fd = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kCoreBinary, "run", "-c", (dir / "proxy-runtime.json").string()};
    options.fd_map = {{2, err_fd}};
    const auto started = platform::Spawn(options);
    ::close(err_fd);
    pid = started.value_or(0);
    return pid > 0 && test_support::PollUntil(
                          [&] {
                            if (platform::WaitForExit(pid, 0)) return true;
                            const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", api), 200);
                            if (fd >= 0) ::close(fd);
                            return fd >= 0;
                          },
                          60000) &&
           !platform::WaitForExit(pid, 0);
  }

  // Connections the core opens to `name` go to the loopback `port`.
  static void MapDnsServer(const std::string& name, int port) {
    const char* hosts = std::getenv("QUORL_PROXY_CORE_TEST_HOSTS");
    const std::string mapped = name + "=127.0.0.1:" + std::to_string(port);
    setenv("QUORL_PROXY_CORE_TEST_HOSTS", (hosts && *hosts ? std::string(hosts) + "," + mapped : mapped).c_str(), 1);
  }

  std::string CoreLog() const {
    std::ifstream file(dir / "stderr.txt");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  test_support::ProxyEngineServers servers;
  test_support::TempDir dir;
  std::map<std::string, int> ports;
  pid_t pid = 0;
};

TEST_F(ProxyCoreDnsTest, NodeNamesAreLookedUpThroughTheirSubscriptionsDnsServer) {
  LoopbackDns dns({{"ss.provider.test", "127.0.0.1"}, {"socks.provider.test", "127.0.0.1"}});
  test_support::LoopbackProxy socks(test_support::LoopbackProxy::Kind::kSocks5);
  socks.MapHost("origin.test", servers.origin_port());

  std::optional<ProxyNode> ss;
  for (const auto& link : servers.links()) {
    if (link.name == "ss-chacha") ss = ParseShareLink(link.link, "udp-sub");
  }
  ASSERT_TRUE(ss.has_value());
  ss->id = "0000000000aa";
  ss->server = "ss.provider.test";  // known to the subscription's DNS server only
  ProxyNode relayed;
  relayed.id = "0000000000bb";
  relayed.name = "socks";
  relayed.type = "socks5";
  relayed.server = "socks.provider.test";
  relayed.port = socks.port();
  relayed.subscription_id = "tcp-sub";
  // The provider's DNS server, by name at DNS's own port: the core's test
  // hosts send it to the loopback server.
  MapDnsServer("dns.provider.test", dns.port());
  const std::string udp_dns = "udp://dns.provider.test";
  const std::string tcp_dns = "tcp://dns.provider.test";
  ASSERT_TRUE(StartCore({*ss, relayed}, {Subscription("udp-sub", udp_dns), Subscription("tcp-sub", tcp_dns)}))
      << CoreLog();

  const std::string through_engine = test_support::FetchThroughSocks5(ports.at(ss->id), "/engine", kIoMs);
  EXPECT_NE(through_engine.find("<body>/engine</body>"), std::string::npos) << through_engine << CoreLog();
  EXPECT_EQ(servers.ArrivedFrom("/engine"), servers.server_pid("ss-server-chacha"));
  const std::string relayed_reply = test_support::FetchThroughSocks5(ports.at(relayed.id), "/relayed", kIoMs);
  EXPECT_NE(relayed_reply.find("<body>/relayed</body>"), std::string::npos) << relayed_reply << CoreLog();
  EXPECT_EQ(socks.destinations(), std::vector<std::string>{"origin.test:80"});
  const std::multiset<std::string> asked = dns.asked();
  EXPECT_TRUE(asked.count("udp:ss.provider.test")) << CoreLog();
  EXPECT_TRUE(asked.count("tcp:socks.provider.test")) << CoreLog();
}

// A service on this machine that keeps every byte it is sent.
class RecordingService {
 public:
  RecordingService()
      : listener_([this](int fd) {
          char buffer[512];
          ++connections_;
          for (ssize_t n; (n = platform::RecvSome(fd, buffer, sizeof buffer, 200)) != 0;) {
            if (n > 0) {
              std::lock_guard<std::mutex> lock(mutex_);
              received_.append(buffer, static_cast<size_t>(n));
            } else if (listener_.stopping()) {
              break;
            }
          }
        }) {}
  int port() const { return listener_.port(); }
  int connections() const { return connections_.load(); }
  std::string received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::string received_;
  std::atomic<int> connections_{0};
  test_support::LoopbackListener listener_;  // last: stops before the rest goes
};

// A subscription names a DNS server on this machine, at the port of another
// service, and a node whose server carries lines for that service. Read by
// the browser's own importer, neither is taken (the subscription is told
// why); a store written before they were refused is started all the same,
// and the core sends the service nothing.
TEST_F(ProxyCoreDnsTest, ASubscriptionCannotAimTheCoreAtThisMachine) {
  RecordingService service;
  const std::string dns_url = "tcp://127.0.0.1:" + std::to_string(service.port());
  const std::string smuggled = "x\r\nSET pwned 1\r\nQUIT\r\n.example";
  const std::string body =
      "dns:\n  proxy-server-nameserver: [" + dns_url + "]\n"
      "proxies:\n"
      "  - {name: Bad, type: socks5, server: \"x\\r\\nSET pwned 1\\r\\nQUIT\\r\\n.example\", port: 1080}\n"
      "  - {name: Good, type: socks5, server: good.provider.test, port: 1080}\n";
  ClashDnsSection dns;
  std::vector<RefusedNode> refused;
  std::vector<ProxyNode> nodes = ParseSubscription(body, "sub", nullptr, &dns, &refused);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "Good");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].name, "Bad");
  EXPECT_TRUE(dns.proxy_dns.empty());
  ASSERT_EQ(dns.notes.size(), 1u);
  EXPECT_NE(dns.notes[0].find(dns_url), std::string::npos) << dns.notes[0];

  ProxyNode stored_bad = nodes[0];
  stored_bad.id = "0000000000cc";
  stored_bad.server = smuggled;
  nodes[0].id = "0000000000dd";
  ASSERT_TRUE(StartCore({stored_bad, nodes[0]}, {Subscription("sub", dns_url)})) << CoreLog();
  EXPECT_EQ(service.connections(), 0) << service.received();
  EXPECT_EQ(service.received(), "");
}

// A node may aim at this machine (the user's own local proxies are real),
// but what its other fields put on the wire is checked like its server: a
// TLS server name, a WebSocket or HTTP/2 Host, a path and an obfs host with
// CR and LF would reach the service as lines of their own. A store written
// before such nodes were refused at import starts all the same; one latency
// test's worth of traffic through each node sends the service nothing.
TEST_F(ProxyCoreDnsTest, HostFieldsCarryNoLinesToALocalService) {
  RecordingService service;
  const std::string line = "x\r\nSET pwned 1\r\n.test";
  std::vector<ProxyNode> nodes;
  auto add = [&](const char* name, const std::string& type, const std::function<void(ProxyNode&)>& set) {
    ProxyNode node;
    node.id = "0000000000" + std::to_string(10 + nodes.size());
    node.name = name;
    node.type = type;
    node.server = "127.0.0.1";
    node.port = service.port();
    node.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    node.password = "p";
    set(node);
    nodes.push_back(node);
  };
  add("trojan sni", "trojan", [&](ProxyNode& n) { n.tls = true, n.sni = line; });
  add("vmess ws Host", "vmess", [&](ProxyNode& n) { n.network = "ws", n.ws_host = line; });
  add("vmess ws path", "vmess", [&](ProxyNode& n) { n.network = "ws", n.ws_path = "/\r\nSET pwned 1\r\n"; });
  add("vmess h2 host", "vmess", [&](ProxyNode& n) { n.network = "h2", n.tls = true, n.ws_host = line; });
  add("ss obfs http host", "ss", [&](ProxyNode& n) {
    n.cipher = "aes-256-gcm", n.plugin = "obfs-local", n.plugin_opts = "obfs=http;obfs-host=" + line;
  });
  add("ss obfs tls host", "ss", [&](ProxyNode& n) {
    n.cipher = "aes-256-gcm", n.plugin = "obfs-local", n.plugin_opts = "obfs=tls;obfs-host=" + line;
  });
  ASSERT_TRUE(StartCore(nodes, {})) << CoreLog();
  for (const ProxyNode& node : nodes) {
    SCOPED_TRACE(node.name);
    test_support::FetchThroughSocks5(ports.at(node.id), "/probe", 5000);
  }
  EXPECT_EQ(service.received().find("SET pwned 1\r\n"), std::string::npos) << service.received();
}

// The core itself, on a configuration no browser check has seen: its DNS
// client asks its DNS server for host names only, and it asks no DNS server
// that is this machine at another port than DNS's.
TEST_F(ProxyCoreDnsTest, TheCoreAsksForHostNamesOnlyAndNeverAnotherLocalService) {
  LoopbackDns dns(std::map<std::string, std::string>{{"good.provider.test", "127.0.0.1"}});
  RecordingService service;
  MapDnsServer("dns.provider.test", dns.port());
  auto socks = [](const std::string& tag, const std::string& server, const std::string& resolver) {
    return json{{"type", "socks"}, {"tag", tag}, {"server", server}, {"server_port", 1080},
                {"domain_resolver", resolver}};
  };
  const int api = test_support::QuietLoopbackPort();
  const json config = {
      {"dns",
       {{"servers", json::array({{{"type", "tcp"}, {"tag", "provider"}, {"server", "dns.provider.test"}},
                                 {{"type", "tcp"},
                                  {"tag", "here"},
                                  {"server", "127.0.0.1"},
                                  {"server_port", service.port()}},
                                 {{"type", "udp"},
                                  {"tag", "named-here"},
                                  {"server", "localhost"},
                                  {"server_port", service.port()}}})}}},
      {"outbounds", json::array({socks("smuggled", "x\r\nSET pwned 1\r\nQUIT\r\n.example", "provider"),
                                 socks("spaced", "a b.provider.test", "provider"),
                                 socks("good", "good.provider.test", "provider"),
                                 socks("aimed", "good.provider.test", "here"),
                                 socks("aimed-by-name", "good.provider.test", "named-here")})},
      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}}},
  };
  ASSERT_TRUE(StartCoreOn(config, api)) << CoreLog();
  EXPECT_EQ(dns.asked(), std::multiset<std::string>{"tcp:good.provider.test"}) << CoreLog();
  EXPECT_EQ(service.connections(), 0) << service.received();
  const std::string log = CoreLog();
  EXPECT_NE(log.find("\"smuggled\""), std::string::npos) << log;
  EXPECT_NE(log.find("not a name DNS can look up"), std::string::npos) << log;
  EXPECT_NE(log.find("on this machine at port " + std::to_string(service.port())), std::string::npos) << log;
}

// This machine is more than its loopback addresses: a service bound to every
// address answers at the machine's own LAN address too, and a name may stand
// for either (the machine's own host name, through /etc/hosts). A DNS server
// named either way at another port than DNS's is not asked, and the core
// says why. Without the loopback guard, so that the name is looked up.
TEST_F(ProxyCoreDnsTest, ADnsServerAtThisMachinesOwnAddressOrNameIsNotAsked) {
  RecordingService service;
  std::vector<std::pair<std::string, std::string>> servers;  // tag, server
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* item = list; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0 && servers.empty()) servers.emplace_back("own-address", text);
  }
  ::freeifaddrs(list);
  char host_name[256] = {};
  ASSERT_EQ(::gethostname(host_name, sizeof host_name - 1), 0);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host_name, nullptr, &hints, &found) == 0) servers.emplace_back("own-name", host_name);
  if (found) ::freeaddrinfo(found);
  if (servers.empty()) GTEST_SKIP() << "no address here but loopback, and no host name that resolves";

  json dns_servers = json::array();
  json outbounds = json::array();
  for (const auto& [tag, server] : servers) {
    dns_servers.push_back({{"type", "tcp"}, {"tag", tag}, {"server", server}, {"server_port", service.port()}});
    outbounds.push_back({{"type", "socks"}, {"tag", "via-" + tag}, {"server", "node.provider.test"},
                         {"server_port", 1080}, {"domain_resolver", tag}});
  }
  const int api = test_support::QuietLoopbackPort();
  const json config = {
      {"dns", {{"servers", dns_servers}}},
      {"outbounds", outbounds},
      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}}},
  };
  unsetenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY");
  ASSERT_TRUE(StartCoreOn(config, api)) << CoreLog();
  EXPECT_EQ(service.connections(), 0) << service.received();
  const std::string log = CoreLog();
  for (const auto& [tag, server] : servers) {
    SCOPED_TRACE(tag + " " + server);
    EXPECT_NE(log.find("the DNS server \"" + tag + "\" is not used (it is on this machine at port " +
                       std::to_string(service.port())),
              std::string::npos)
        << log;
  }
}

// An answer is taken only for the question asked: one that names another
// question (a stray or spoofed datagram) gives no address, over UDP and TCP.
TEST_F(ProxyCoreDnsTest, AnAnswerToAnotherQuestionIsNoAnswer) {
  LoopbackDns dns(std::map<std::string, std::string>{{"good.provider.test", "127.0.0.1"}}, true);
  MapDnsServer("dns.provider.test", dns.port());
  json outbounds = json::array();
  for (const char* transport : {"udp", "tcp"}) {
    outbounds.push_back({{"type", "socks"}, {"tag", std::string("via-") + transport},
                         {"server", "good.provider.test"}, {"server_port", 1080}, {"domain_resolver", transport}});
  }
  const int api = test_support::QuietLoopbackPort();
  const json config = {
      {"dns", {{"servers", json::array({{{"type", "udp"}, {"tag", "udp"}, {"server", "dns.provider.test"}},
                                         {{"type", "tcp"}, {"tag", "tcp"}, {"server", "dns.provider.test"}}})}}},
      {"outbounds", outbounds},
      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}}},
  };
  ASSERT_TRUE(StartCoreOn(config, api)) << CoreLog();
  const std::string log = CoreLog();
  EXPECT_TRUE(dns.asked().count("udp:good.provider.test")) << log;
  for (const char* transport : {"udp", "tcp"}) {
    EXPECT_NE(log.find("were not found through \"" + std::string(transport) + "\""), std::string::npos) << log;
  }
}

// A DNS server that never answers delays the core's start (and so every
// route through it) by the look-up budget, well under a second, however
// many names it was to answer: the core then listens, and the names are
// left to the system. Before, each name's wait ran on its own, up to 5 s.
TEST_F(ProxyCoreDnsTest, ASilentDnsServerHoldsTheStartBackLessThanASecond) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto any = platform::NumericAddress("127.0.0.1", 0);
  ASSERT_EQ(::bind(silent, any->get(), any->length), 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &length);
  MapDnsServer("dns.provider.test", ntohs(bound.sin_port));
  json outbounds = json::array();
  for (int i = 0; i < 40; ++i) {
    outbounds.push_back({{"type", "socks"}, {"tag", "n" + std::to_string(i)},
                         {"server", "n" + std::to_string(i) + ".provider.test"}, {"server_port", 1080},
                         {"domain_resolver", "provider"}});
  }
  const int api = test_support::QuietLoopbackPort();
  const json config = {
      {"dns", {{"servers", json::array({{{"type", "udp"}, {"tag", "provider"}, {"server", "dns.provider.test"}}})}}},
      {"outbounds", outbounds},
      {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}}},
  };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartCoreOn(config, api)) << CoreLog();
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  ::close(silent);
  // The budget is 500 ms; the rest is room for a loaded machine.
  EXPECT_LT(waited, 3000) << CoreLog();
  EXPECT_NE(CoreLog().find("outbound(s) were not found through \"provider\""), std::string::npos) << CoreLog();
}

// A DNS server the core does not use, for many nodes: the core says so once
// for each cause (a server it does not speak, one off loopback under the
// test's guard), with how many outbounds it holds and a few of them, not
// once per node.
TEST_F(ProxyCoreDnsTest, ADnsServerNotUsedIsOneWarningForAllItsNodes) {
  constexpr int kPerSubscription = 40;
  std::vector<ProxyNode> nodes;
  for (const char* sub : {"doh-sub", "far-sub"}) {
    for (int i = 0; i < kPerSubscription; ++i) {
      ProxyNode node;
      node.id = std::string(sub).substr(0, 3) + std::to_string(100000000 + i);
      node.name = node.id;
      node.type = "socks5";
      node.server = "n" + std::to_string(i) + "." + sub + ".test";
      node.port = 1080;
      node.subscription_id = sub;
      nodes.push_back(node);
    }
  }
  ASSERT_TRUE(StartCore(nodes, {Subscription("doh-sub", "https://dns.provider.test/dns-query"),
                                Subscription("far-sub", "udp://192.0.2.53")}))
      << CoreLog();
  std::vector<std::string> warnings;
  std::istringstream log(CoreLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("looked up by the system") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 2u) << CoreLog();
  for (const std::string& line : warnings) {
    EXPECT_NE(line.find(std::to_string(kPerSubscription) + " outbound(s)"), std::string::npos) << line;
    EXPECT_NE(line.find("and " + std::to_string(kPerSubscription - 3) + " more"), std::string::npos) << line;
  }
}

// DNS over TLS, HTTPS and QUIC is not spoken: the node says so, and a node
// named by address, or one of a subscription without DNS, has nothing to say.
TEST(ProxyNodeDnsGapTest, NodesWhoseDnsServerIsNotUsedSaySo) {
  struct Row {
    const char* dns;
    const char* server;
    bool gap;
  };
  const std::vector<Row> rows = {
      {"udp://192.0.2.53", "node.provider.test", false},
      {"tcp://192.0.2.53:5353", "node.provider.test", false},
      {"192.0.2.53", "node.provider.test", false},
      {"tls://dns.provider.test", "node.provider.test", true},
      {"https://dns.provider.test/dns-query", "node.provider.test", true},
      {"quic://dns.provider.test", "node.provider.test", true},
      {"https://dns.provider.test/dns-query", "192.0.2.10", false},
      {"", "node.provider.test", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.dns) + " for " + row.server);
    ProxyNode node;
    node.server = row.server;
    node.subscription_id = "sub";
    std::vector<ProxySubscription> subscriptions = {Subscription("sub", row.dns)};
    if (!*row.dns) subscriptions[0].proxy_dns.clear();
    const std::string gap = NodeDnsGap(node, subscriptions);
    EXPECT_EQ(!gap.empty(), row.gap) << gap;
    if (row.gap) {
      EXPECT_NE(gap.find(row.dns), std::string::npos) << gap;
    }
  }
}

}  // namespace
}  // namespace quorl
