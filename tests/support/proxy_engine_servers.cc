/*
 * Starts v2ray, trojan and two ss-server processes on loopback ports and builds share links for
 * them, then traces requests back to the process that sent them. The constructor works in order
 * through certificate, ports, config files, processes and links; the first failure fills error_
 * and leaves the links empty. For tracing, the origin's handler turns a connection into a socket
 * inode through /proc/net/tcp and looks for that inode among the open descriptors of processes.
 * The handler runs outside the test's thread, so the arrivals map it shares with ArrivedFrom sits
 * behind a mutex.
 */
#include "support/proxy_engine_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/text_util.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "support/loopback_listener.h"

namespace test_support {
namespace {

using json = nlohmann::json;

constexpr int kStartMs = 30000;
constexpr char kVmessId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kVlessId[] = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr char kWrongId[] = "00000000-1111-4222-8333-444444444444";

// Polls by connecting until the port accepts. A process that has already exited ends the wait at
// once instead of using up the 30 seconds.
bool WaitAccepting(int port, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::WaitForExit(pid, 0)) return false;
    const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), 200);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string VmessLink(const std::string& name, int port, const std::string& id) {
  const json body = {{"v", "2"},   {"ps", name},      {"add", "127.0.0.1"}, {"port", std::to_string(port)},
                     {"id", id},   {"aid", "0"},      {"net", "ws"},        {"type", "none"},
                     {"host", ""}, {"path", "/ws"},   {"tls", ""}};
  return "vmess://" + quorl::Base64Encode(body.dump());
}

std::string SsLink(const std::string& name, int port, const std::string& method, const std::string& password) {
  return "ss://" + quorl::Base64Encode(method + ":" + password) + "@127.0.0.1:" + std::to_string(port) + "#" + name;
}

// The socket inode of the TCP connection from 127.0.0.1:`local_port` to
// 127.0.0.1:`remote_port`, from /proc/net/tcp; 0 when not listed.
unsigned long ConnectionInode(int local_port, int remote_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    unsigned local_addr = 0, local = 0, remote_addr = 0, remote = 0, state = 0;
    unsigned long inode = 0;
    char rest[64];
    // sl: local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %2X %*s %*s %*s %*u %*u %lu %63s", &local_addr, &local,
                    &remote_addr, &remote, &state, &inode, rest) < 6) {
      continue;
    }
    // The table writes ports in hex, which %4X has turned into plain numbers: 1F90 compares as
    // 8080. Six conversions are enough for a row, since the text after the inode is optional.
    if (static_cast<int>(local) == local_port && static_cast<int>(remote) == remote_port) return inode;
  }
  return 0;
}

// A socket's entry in a process's fd folder is a link whose text looks like socket:[12345], so
// equal text means this process has that socket open. A folder that cannot be opened yields no
// entries, and so false.
bool HoldsSocket(pid_t pid, unsigned long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path(), link_error).string() == wanted) return true;
  }
  return false;
}

}  // namespace

// The three listeners are built before the body runs, which needs the decoy's port for trojan's
// config. pids_ is written during construction alone and read by the origin's handler without the
// lock, so requests to the origin belong after it.
ProxyEngineServers::ProxyEngineServers()
    : decoy_([](const HttpRequest&, HttpConnection& connection) { connection.Respond(200, "decoy site"); }),
      check_([](int fd) {
        char buffer[4096];
        // The reply waits for the client's first bytes. Its length is given as 7 because the text
        // holds a zero byte, where a plain C string would end.
        if (platform::RecvSome(fd, buffer, sizeof buffer, 10000) > 0) {
          // A fatal handshake_failure alert: a TLS server that answered.
          platform::SendAll(fd, std::string("\x15\x03\x03\x00\x02\x02\x28", 7), 10000);
        }
      }),
      origin_([this](const HttpRequest& request, HttpConnection& connection) {
        // Looked up before the reply, while the client normally still has its connection open, and
        // before locking, so the search through /proc does not hold up ArrivedFrom.
        const pid_t from = PeerPid(connection.fd());
        {
          std::lock_guard<std::mutex> lock(mutex_);
          arrivals_[request.Path()] = from;
        }
        connection.Respond(200, "<html><body>" + request.Path() + "</body></html>", "text/html",
                           {{"Cache-Control", "no-store"}});
      }) {
  const std::string cert = (dir_ / "cert.pem").string();
  const std::string key = (dir_ / "key.pem").string();
  {
    platform::SpawnOptions options;
    options.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=trojan.test"};
    options.quiet = true;
    int status = -1;
    const auto pid = platform::Spawn(options, &error_);
    if (!pid || !platform::WaitForExit(*pid, kStartMs, &status) || status != 0) {
      error_ = "openssl could not make a certificate " + error_;
      return;
    }
  }
  // Above the kernel's ephemeral range: ss-server binds UDP on its port as
  // well, where another test's DNS client may hold a kernel-picked port.
  std::vector<int> ports;
  // Duplicates are dropped because each listener needs a port of its own, and 100 tries bound the
  // loop. In order the ports go to vmess, vless, trojan, ss-server with chacha20 and ss-server
  // with aes.
  for (int tries = 0; ports.size() < 5 && tries < 100; ++tries) {
    const int port = QuietLoopbackPort();
    if (port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  if (ports.size() < 5) {
    error_ = "no free loopback ports above the ephemeral range";
    return;
  }
  const json v2ray = {
      {"log", {{"loglevel", "warning"}, {"access", "none"}}},
      {"inbounds",
       json::array({{{"listen", "127.0.0.1"},
                     {"port", ports[0]},
                     {"protocol", "vmess"},
                     {"settings", {{"clients", json::array({{{"id", kVmessId}, {"alterId", 0}}})}}},
                     {"streamSettings", {{"network", "ws"}, {"wsSettings", {{"path", "/ws"}}}}}},
                    {{"listen", "127.0.0.1"},
                     {"port", ports[1]},
                     {"protocol", "vless"},
                     {"settings", {{"clients", json::array({{{"id", kVlessId}}})}, {"decryption", "none"}}}}})},
      {"outbounds", json::array({{{"protocol", "freedom"}}})}};
  // The temporary stream closes at the end of the statement, so the file is written out before
  // v2ray is started on it.
  std::ofstream(dir_ / "v2ray.json") << v2ray.dump(2);
  const json trojan = {{"run_type", "server"},
                       {"local_addr", "127.0.0.1"},
                       {"local_port", ports[2]},
                       {"remote_addr", "127.0.0.1"},
                       {"remote_port", decoy_.port()},
                       {"password", json::array({"tj-pass"})},
                       {"log_level", 2},
                       {"ssl", {{"cert", cert}, {"key", key}, {"alpn", json::array({"http/1.1"})}}}};
  std::ofstream(dir_ / "trojan.json") << trojan.dump(2);

  // v2ray serves two ports but StartServer waits for its first one, so the vless port is checked
  // separately at the end; by then pids_ has the v2ray entry. That last wait writes no message,
  // which is why a general one is filled in below.
  if (!StartServer("v2ray", {"v2ray", "-config", (dir_ / "v2ray.json").string()}, ports[0]) ||
      !StartServer("trojan", {"trojan", "-c", (dir_ / "trojan.json").string()}, ports[2]) ||
      !StartServer("ss-server-chacha",
                   {"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ports[3]), "-k", "ss-chacha-pass", "-m",
                    "chacha20-ietf-poly1305"},
                   ports[3]) ||
      !StartServer("ss-server-aes",
                   {"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ports[4]), "-k", "ss-aes-pass", "-m",
                    "aes-256-gcm"},
                   ports[4]) ||
      !WaitAccepting(ports[1], pids_["v2ray"])) {
    if (error_.empty()) error_ = "a proxy server did not start";
    return;
  }
  // The tail shared by both trojan links: the password goes before it and the name after its #.
  // The sni matches the certificate's CN, and allowInsecure is there because that certificate is
  // self-signed.
  const std::string trojan_link = "@127.0.0.1:" + std::to_string(ports[2]) +
                                  "?security=tls&sni=trojan.test&allowInsecure=1#";
  // The links with good set to false use the same ports as working ones, so a failure there points
  // to the credentials and not to a dead server.
  links_ = {
      {"vmess-ws", VmessLink("vmess-ws", ports[0], kVmessId), "v2ray", true},
      {"vless-tcp", "vless://" + std::string(kVlessId) + "@127.0.0.1:" + std::to_string(ports[1]) +
                        "?encryption=none&type=tcp#vless-tcp",
       "v2ray", true},
      {"trojan-tls", "trojan://tj-pass" + trojan_link + "trojan-tls", "trojan", true},
      {"ss-chacha", SsLink("ss-chacha", ports[3], "chacha20-ietf-poly1305", "ss-chacha-pass"), "ss-server-chacha",
       true},
      {"ss-aes", SsLink("ss-aes", ports[4], "aes-256-gcm", "ss-aes-pass"), "ss-server-aes", true},
      {"vmess-wrong-uuid", VmessLink("vmess-wrong-uuid", ports[0], kWrongId), "v2ray", false},
      {"trojan-wrong-password", "trojan://not-the-pass" + trojan_link + "trojan-wrong-password", "trojan", false},
      {"ss-wrong-password", SsLink("ss-wrong-password", ports[3], "chacha20-ietf-poly1305", "not-the-pass"),
       "ss-server-chacha", false},
  };
}

// Also runs after a constructor that returned early, so servers started before the failure are
// stopped too. The folder with their configs and logs is a member and outlives this body.
ProxyEngineServers::~ProxyEngineServers() {
  for (const auto& [name, pid] : pids_) platform::StopProcess(pid, 2000);
}

bool ProxyEngineServers::StartServer(const std::string& name, const std::vector<std::string>& argv, int port) {
  const int log_fd = ::open((dir_ / (name + ".log")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.argv = argv;
  options.fd_map = {{1, log_fd}, {2, log_fd}};
  options.die_with_parent = true;
  options.new_process_group = true;
  std::string why;
  const auto pid = platform::Spawn(options, &why);
  ::close(log_fd);
  if (!pid) {
    error_ = name + " did not start: " + why;
    return false;
  }
  // Recorded before the wait, so the destructor also stops a server that never began to listen.
  pids_[name] = *pid;
  if (!WaitAccepting(port, *pid)) {
    std::ifstream log(dir_ / (name + ".log"));
    std::ostringstream text;
    text << log.rdbuf();
    error_ = name + " did not listen on port " + std::to_string(port) + ": " + text.str();
    return false;
  }
  return true;
}

std::string ProxyEngineServers::AllLinks() const {
  std::string text;
  for (const auto& link : links_) text += link.link + "\n";
  return text;
}

pid_t ProxyEngineServers::server_pid(const std::string& server) const {
  const auto it = pids_.find(server);
  return it == pids_.end() ? 0 : it->second;
}

pid_t ProxyEngineServers::ArrivedFrom(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = arrivals_.find(path);
  return it == arrivals_.end() ? -1 : it->second;
}

// Searches for the client's end of the connection, whose local port is the peer port seen here.
// With a client on 45000 and the origin on 38000, the row from 45000 to 38000 is the client's; the
// origin's own row has the two swapped.
pid_t ProxyEngineServers::PeerPid(int fd) const {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return 0;
  const unsigned long inode = ConnectionInode(ntohs(peer.sin_port), origin_.port());
  if (inode == 0) return 0;
  for (const auto& [name, pid] : pids_) {
    if (HoldsSocket(pid, inode)) return pid;
  }
  // Not one of the servers: whoever it is (Chromium, the core) counts as direct.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // /proc also holds names such as meminfo; an all-digit name is a pid and can go through stoi.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (HoldsSocket(std::stoi(name), inode)) return std::stoi(name);
  }
  return 0;
}

void ProxyEngineServers::SetCoreEnvironment(const char* core_binary) const {
  setenv("QUORL_PROXY_CORE_BIN", core_binary, 1);
  setenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY", "1", 1);
  setenv("QUORL_PROXY_CORE_TEST_HOSTS",
         ("origin.test=127.0.0.1:" + std::to_string(origin_port()) +
          ",check.test=127.0.0.1:" + std::to_string(check_port()))
             .c_str(),
         1);
}

void ProxyEngineServers::ClearCoreEnvironment() {
  unsetenv("QUORL_PROXY_CORE_BIN");
  unsetenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY");
  unsetenv("QUORL_PROXY_CORE_TEST_HOSTS");
}

}  // namespace test_support
