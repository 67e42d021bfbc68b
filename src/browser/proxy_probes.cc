#include "browser/proxy_probes.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "browser/json_util.h"
#include "browser/own_listener_ports.h"
#include "browser/proxy_share_links.h"
#include "engine/cef_log.h"
#include "platform/file_descriptor.h"
#include "platform/json_numbers.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLastScannedPort = 59999;
// Descriptors a plan leaves to the rest of the program when it holds ports.
constexpr int kDescriptorsKept = 1024;
constexpr int kControlConnectMs = 1000;
constexpr int kControlGraceMs = 1000;
constexpr size_t kMaxControlReply = 64 * 1024;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

int TcpProbe(const std::string& host, int port, int timeoutMs) {
  if (port < 1 || port > 65535 || host.empty()) return 0;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return 0;
  int result = 0;
  for (addrinfo* entry = found; entry && result == 0; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    platform::SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    const auto start = Clock::now();
    const int fd = platform::ConnectTcp(address, timeoutMs);
    if (fd < 0) continue;
    ::close(fd);
    result = static_cast<int>(std::max<int64_t>(1, MillisSince(start)));
  }
  freeaddrinfo(found);
  return result;
}

std::vector<platform::HeldPort> HoldLoopbackPorts(int base, int count, const std::set<int>& passBy,
                                                  const OwnListenerPorts* own) {
  std::vector<platform::HeldPort> ports;
  if (count <= 0) return ports;
  ports.reserve(static_cast<size_t>(count));
  platform::RaiseDescriptorLimit();  // a socket per port until the core listens
  // Holding takes a descriptor per port until the core listens, beside the
  // running core's own while a new one is planned: never so many that the
  // rest of the browser (its pages' connections, the MCP server, the next
  // plan) runs out. The ports are then picked without a hold.
  bool holding = count + kDescriptorsKept <= platform::SpareDescriptors();
  if (!holding) {
    LOG(WARNING) << "too few descriptors to hold " << count << " ports for the proxy core; they are not held";
  }
  for (int port = std::max(base, 1); static_cast<int>(ports.size()) < count && port <= kLastScannedPort; ++port) {
    if (own && own->Contains(port)) continue;  // its listener may bind past a hold
    if (passBy.count(port)) continue;
    int error = 0;
    platform::HeldPort held = platform::HoldLoopbackPort(port, &error);
    if (!held.held() && holding && (error == EMFILE || error == ENFILE)) {
      LOG(WARNING) << "too few descriptors to hold " << count << " ports for the proxy core; they are not held";
      holding = false;
      for (platform::HeldPort& kept : ports) kept.Let();
      held = platform::HoldLoopbackPort(port, &error);
    }
    if (!held.held()) continue;
    if (!holding) held.Let();
    ports.push_back(std::move(held));
  }
  return ports;
}

namespace {

// The reply (head and body) of the control API on 127.0.0.1:apiPort to a GET
// of `target`, within `budgetMs` in all; "" when it could not be asked.
std::string CoreControlGet(int apiPort, const std::string& target, const std::string& secret, int64_t budgetMs) {
  if (apiPort <= 0) return std::string();
  const auto address = platform::NumericAddress("127.0.0.1", apiPort);
  if (!address) return std::string();
  const auto start = Clock::now();
  const int fd = platform::ConnectTcp(*address, kControlConnectMs);
  if (fd < 0) return std::string();
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!secret.empty()) request += "Authorization: Bearer " + secret + "\r\n";
  request += "\r\n";
  std::string reply;
  if (platform::SendAll(fd, request, kControlConnectMs)) {
    char buffer[2048];
    while (reply.size() < kMaxControlReply) {
      const int64_t left = budgetMs - MillisSince(start);
      if (left <= 0) break;
      const ssize_t n = platform::RecvSome(fd, buffer, sizeof buffer, static_cast<int>(left));
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

}  // namespace

int CoreDelayTest(int apiPort, const std::string& tag, int timeoutMs, const std::string& testUrl,
                  const std::string& secret) {
  const int64_t budgetMs = static_cast<int64_t>(std::max(timeoutMs, 0)) + kControlGraceMs;
  return ParseCoreDelayReply(CoreControlGet(
      apiPort, "/proxies/" + tag + "/delay?url=" + PercentEncode(testUrl) + "&timeout=" + std::to_string(timeoutMs),
      secret, budgetMs));
}

std::optional<std::map<std::string, std::string>> CoreUnreachedDnsServers(int apiPort, const std::string& secret,
                                                                          int timeoutMs) {
  const std::string reply = CoreControlGet(apiPort, "/dns", secret, timeoutMs);
  const size_t headEnd = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200 ", 0) != 0 || headEnd == std::string::npos) return std::nullopt;
  const auto body = ParseJson(std::string_view(reply).substr(headEnd + 4));
  if (!body || !body->is_object() || !body->contains("unreached") || !(*body)["unreached"].is_object()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> unreached;
  for (const auto& [tag, why] : (*body)["unreached"].items()) {
    if (why.is_string()) unreached[tag] = why.get<std::string>();
  }
  return unreached;
}

int ParseCoreDelayReply(const std::string& reply) {
  const size_t headEnd = reply.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  const auto body = ParseJson(std::string_view(reply).substr(headEnd + 4));
  if (!body || !body->is_object()) return 0;
  const auto delay = body->find("delay");
  if (delay == body->end()) return 0;
  // A delay no int can hold is no measurement: the node counts as unreachable.
  const std::optional<int64_t> ms = platform::JsonNumberAs<int64_t>(*delay);
  if (!ms || *ms < std::numeric_limits<int>::min() || *ms > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(*ms);
}

}  // namespace quorl
