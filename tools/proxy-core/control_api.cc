/*
 * Answers one HTTP request on an accepted control connection, with JSON. ServeControlClient reads
 * the head, checks the secret, and then routes by path: either to the list of unreached DNS
 * servers or to a delay test of one outbound. For a delay test it parses the tag, the test URL and
 * the timeout first, so RunDelayTest starts only with complete input and sends the reply itself.
 * The client socket is left open for the caller, while the socket dialled for a test is closed
 * here.
 */
#include "control_api.h"

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "core_limits.h"
#include "http_text.h"
#include "platform/tcp_socket.h"
#include "tls_hello.h"

namespace proxy_core {
namespace {

using json = nlohmann::json;

// 504 is the one status in use without a case of its own. A new status needs a case, or it goes
// out as "Gateway Timeout".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Gateway Timeout";
  }
}

// Sends the reply and then ends only the sending direction; the descriptor stays open.
void Reply(int fd, int status, const json& body) {
  // Messages and tags may hold bytes that are not UTF-8. By default dump throws on those; with
  // `replace` they become replacement characters.
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                            "\r\nConnection: close\r\n\r\n" + text;
  platform::SendAll(fd, reply, kReplySendTimeoutMs);
  ::shutdown(fd, SHUT_WR);
}

void ReplyMessage(int fd, int status, const std::string& message) { Reply(fd, status, json{{"message", message}}); }

// `host` and `port` say where to dial. `authority` keeps the spelling of the URL for the Host
// header and the messages, and `path` includes the query.
struct TestUrl {
  bool https = false;
  std::string host;
  int port = 0;
  std::string authority;
  std::string path;
};

bool ParseTestUrl(const std::string& url, TestUrl* out) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  const std::string scheme = url.substr(0, scheme_end);
  if (EqualsIgnoreCase(scheme, "https")) {
    out->https = true;
  } else if (!EqualsIgnoreCase(scheme, "http")) {
    return false;
  }
  const size_t path_start = url.find_first_of("/?#", scheme_end + 3);
  out->authority = url.substr(scheme_end + 3, path_start == std::string::npos ? std::string::npos
                                                                              : path_start - scheme_end - 3);
  if (out->authority.find('@') != std::string::npos) return false;
  out->path = path_start == std::string::npos ? "/" : url.substr(path_start);
  if (out->path[0] != '/') out->path = "/" + out->path;
  // A fragment is not part of an HTTP request, so "/a#top" is requested as "/a".
  if (const size_t fragment = out->path.find('#'); fragment != std::string::npos) out->path.resize(fragment);
  // The path is copied into the request line as it stands, where a space or line break would end
  // it early.
  if (out->path.find_first_of(" \r\n") != std::string::npos) return false;
  return SplitAuthority(out->authority, out->https ? 443 : 80, &out->host, &out->port);
}

// Milliseconds to reach the test URL through `outbound`; replies itself.
void RunDelayTest(int fd, const Outbound& outbound, const TestUrl& url, int timeout_ms, const Dialer& dialer) {
  // The clock starts before the dial, so the delay includes connecting through the outbound. One
  // deadline covers all steps: with 5000 ms given and 1200 spent dialling, 3800 remain.
  const auto start = std::chrono::steady_clock::now();
  const Deadline deadline = start + std::chrono::milliseconds(timeout_ms);
  const DialResult remote = dialer.Dial(outbound, url.host, url.port, deadline, "api");
  if (!remote.ok()) {
    // Running out of time is reported as 504 even when the dialer names another failure.
    if (remote.failure == DialFailure::kTimedOut || MsLeft(deadline) == 0) return ReplyMessage(fd, 504, "Timeout");
    return ReplyMessage(fd, 503, remote.message);
  }
  bool reached = true;
  std::string failure = "no valid HTTP answer from " + url.authority;
  // Every node is timed to a real answer through it: a tunnel that opens is
  // no answer (an HTTP or SOCKS5 node opens one before it tries the
  // destination, and one with no way out opens it all the same).
  if (url.https) {
    std::string answer;
    char buffer[16];
    // The TLS handshake is never completed; the first bytes that answer the hello are enough to
    // time the node.
    if (platform::SendAll(remote.fd, TlsClientHello(url.host), MsLeft(deadline))) {
      ssize_t n;
      // The two bytes may arrive in separate reads, hence the loop. It also ends when a read
      // brings nothing.
      while (answer.size() < 2 && (n = platform::RecvSome(remote.fd, buffer, sizeof buffer, MsLeft(deadline))) > 0) {
        answer.append(buffer, static_cast<size_t>(n));
      }
    }
    // Only complete silence counts as a timeout here. If a single byte arrived before the
    // deadline, the record check below decides.
    if (answer.empty() && MsLeft(deadline) == 0) {
      ::close(remote.fd);
      return ReplyMessage(fd, 504, "Timeout");
    }
    reached = IsTlsRecordStart(answer);
    failure = answer.empty() ? "the proxy server closed the connection without an answer (is the node's password "
                               "or uuid right?)"
                             : "no TLS answer from " + url.authority + " through the proxy server (is the node's "
                               "password right?)";
  } else if (!url.https) {
    const std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.authority +
                                "\r\nUser-Agent: proxy-core\r\nConnection: close\r\n\r\n";
    std::string head, rest;
    HttpHead parsed;
    const bool sent = platform::SendAll(remote.fd, request, MsLeft(deadline));
    // A request that could not be sent is treated like a closed connection and ends in a 503,
    // unless the deadline has passed as well.
    const HeadRead read = sent ? ReadHttpHead(remote.fd, deadline, &head, &rest) : HeadRead::kClosed;
    if (read == HeadRead::kTimedOut || MsLeft(deadline) == 0) {
      ::close(remote.fd);
      return ReplyMessage(fd, 504, "Timeout");
    }
    // The status code does not matter: a 404 is as good as a 200, since only the round trip is
    // measured.
    reached = read == HeadRead::kOk && ParseHttpHead(head, &parsed) && parsed.first.rfind("HTTP/", 0) == 0;
  }
  ::close(remote.fd);
  if (!reached) return ReplyMessage(fd, 503, failure);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // An answer within the first millisecond would count as 0, so the smallest delay reported is 1.
  Reply(fd, 200, json{{"delay", std::max<long long>(1, elapsed)}});
}

}  // namespace

// Serves a single request and returns. `activity` may be null, in which case no slot is touched.
void ServeControlClient(int client_fd, const CoreConfig& config, const Dialer& dialer,
                        ConnectionActivity* activity) {
  std::string head, rest;
  switch (ReadHttpHead(client_fd, DeadlineIn(kHandshakeTimeoutMs), &head, &rest)) {
    case HeadRead::kOk:
      // A client that asked is at work: the silent ones give their slots up
      // first when the API is full.
      if (activity) activity->Touch();
      break;
    case HeadRead::kTooLarge:
      return ReplyMessage(client_fd, 431, "request head too large");
    case HeadRead::kTimedOut:
      return ReplyMessage(client_fd, 408, "request not received in time");
    case HeadRead::kClosed:
      return;
  }
  HttpHead request;
  if (!ParseHttpHead(head, &request)) return ReplyMessage(client_fd, 400, "malformed request");
  // An empty control_secret turns the check off. It runs before the path is looked at, so an
  // unknown path without the secret gets 401, not 404.
  if (!config.control_secret.empty() && request.Field("Authorization") != "Bearer " + config.control_secret) {
    return ReplyMessage(client_fd, 401, "Unauthorized");
  }
  const std::string& target = request.second;
  const size_t query_start = target.find('?');
  // Without a query, query_start is npos and substr takes the whole target.
  const std::string path = target.substr(0, query_start);
  const std::string query = query_start == std::string::npos ? "" : target.substr(query_start + 1);

  if (path == "/dns") {
    if (request.first != "GET") return ReplyMessage(client_fd, 405, "only GET is served");
    // Starts as an object so that an empty list is sent as {} and not as null.
    json unreached = json::object();
    for (const auto& [tag, why] : config.unreached_dns_servers) unreached[tag] = why;
    return Reply(client_fd, 200, json{{"unreached", unreached}});
  }
  constexpr char kPrefix[] = "/proxies/";
  constexpr char kSuffix[] = "/delay";
  // sizeof counts the terminating zero, so the lengths are 9 and 6.
  const size_t prefix = sizeof kPrefix - 1;
  const size_t suffix = sizeof kSuffix - 1;
  // The length test must come first. "/proxies/delay" matches both ends by sharing a slash, but
  // its 14 characters are fewer than 9 + 6, and the tag length below would wrap around.
  if (path.size() <= prefix + suffix || path.compare(0, prefix, kPrefix) != 0 ||
      path.compare(path.size() - suffix, suffix, kSuffix) != 0) {
    return ReplyMessage(client_fd, 404, "Resource not found");
  }
  if (request.first != "GET") return ReplyMessage(client_fd, 405, "only GET is served");
  std::string tag;
  // Decoding comes after the path is cut, so an escaped slash in a tag stays part of the tag.
  if (!PercentDecode(path.substr(prefix, path.size() - prefix - suffix), &tag)) {
    return ReplyMessage(client_fd, 400, "malformed proxy name");
  }
  const Outbound* outbound = config.FindOutbound(tag);
  if (!outbound) return ReplyMessage(client_fd, 404, "Resource not found");

  std::string url_text, timeout_text;
  TestUrl url;
  if (!QueryValue(query, "url", &url_text) || !ParseTestUrl(url_text, &url)) {
    return ReplyMessage(client_fd, 400, "\"url\" must be an http:// or https:// URL");
  }
  // At most nine digits and nothing else: 999999999 fits an int, so stoi cannot throw below.
  if (!QueryValue(query, "timeout", &timeout_text) || timeout_text.empty() || timeout_text.size() > 9 ||
      timeout_text.find_first_not_of("0123456789") != std::string::npos) {
    return ReplyMessage(client_fd, 400, "\"timeout\" must be a number of milliseconds");
  }
  // A timeout outside the limits is moved to the nearer one, not refused.
  const int timeout_ms = std::clamp(std::stoi(timeout_text), kMinDelayTimeoutMs, kMaxDelayTimeoutMs);
  RunDelayTest(client_fd, *outbound, url, timeout_ms, dialer);
}

}  // namespace proxy_core
