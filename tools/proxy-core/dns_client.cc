#include "dns_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/host_names.h"
#include "platform/strings.h"

namespace proxy_core {
namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAaaa = 28;
constexpr size_t kMaxUdpAnswer = 4096;

void Put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

uint16_t Get16(const std::string& in, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(in[at]) << 8) | static_cast<unsigned char>(in[at + 1]));
}

// A query for `name` with recursion asked for; empty when the name is not a
// host name. A label's bytes go out as they are, so anything else (a blank,
// CR and LF) would let the text that named the server write into the
// datagram or the TCP stream a DNS server's port is sent.
std::string Query(uint16_t id, const std::string& name, uint16_t type) {
  if (!platform::IsDnsHostName(name)) return std::string();
  std::string query;
  Put16(query, id);
  Put16(query, 0x0100);  // a standard query, recursion desired
  Put16(query, 1);
  Put16(query, 0);
  Put16(query, 0);
  Put16(query, 0);
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const size_t length = dot - start;
    if (length == 0 || length > 63) return std::string();
    query += static_cast<char>(length);
    query.append(name, start, length);
    start = dot + 1;
  }
  query += '\0';
  Put16(query, type);
  Put16(query, 1);  // IN
  return query;
}

// Past the (possibly compressed) name at `at`; npos when it runs off the end.
size_t SkipName(const std::string& message, size_t at) {
  while (at < message.size()) {
    const unsigned char length = static_cast<unsigned char>(message[at]);
    if (length == 0) return at + 1;
    if ((length & 0xc0) == 0xc0) return at + 2 <= message.size() ? at + 2 : std::string::npos;
    at += 1 + length;
  }
  return std::string::npos;
}

enum class Answer { kAddress, kNone, kTruncated, kBad };

// Whether `message` asks the one question `query` asked: the same name
// (letters in either case: some servers echo it with their case), type and
// class. An answer to another question is no answer to this one.
bool EchoesQuestion(const std::string& message, const std::string& query) {
  if (Get16(message, 4) != 1) return false;
  const size_t length = query.size() - 12;  // the query's question, uncompressed
  if (message.size() < 12 + length) return false;
  for (size_t i = 12; i < query.size(); ++i) {
    if (platform::ToLowerAscii(message[i]) != platform::ToLowerAscii(query[i])) return false;
  }
  return true;
}

// Reads an answer to `query` (its id, its question): the first record of
// `type` into `address`.
Answer ReadAnswer(const std::string& message, const std::string& query, uint16_t type, std::string* address,
                  std::string* error) {
  if (message.size() < 12 || Get16(message, 0) != Get16(query, 0) || !(message[2] & 0x80)) return Answer::kBad;
  const uint16_t flags = Get16(message, 2);
  if (flags & 0x0200) return Answer::kTruncated;
  const int rcode = flags & 0x0f;
  if (rcode != 0) {
    *error = rcode == 3 ? "no such name" : "the DNS server answered with code " + std::to_string(rcode);
    return Answer::kNone;
  }
  if (!EchoesQuestion(message, query)) return Answer::kBad;
  size_t at = query.size();  // past the question, the same length as the query's
  for (uint16_t a = Get16(message, 6); a > 0; --a) {
    at = SkipName(message, at);
    if (at == std::string::npos || at + 10 > message.size()) return Answer::kBad;
    const uint16_t record_type = Get16(message, at);
    const uint16_t length = Get16(message, at + 8);
    at += 10;
    if (at + length > message.size()) return Answer::kBad;
    const size_t wanted = type == kTypeA ? 4 : 16;
    if (record_type == type && Get16(message, at - 8) == 1 && length == wanted) {  // class IN
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(type == kTypeA ? AF_INET : AF_INET6, message.data() + at, text, sizeof text);
      *address = text;
      return Answer::kAddress;
    }
    at += length;
  }
  *error = "the DNS server knows no address for it";
  return Answer::kNone;
}

// One exchange over UDP: the datagram that answers `query`, or "".
std::string AskUdp(const platform::SocketAddress& server, const std::string& query, Deadline deadline) {
  const int fd = ::socket(server.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  std::string answer;
  if (::connect(fd, server.get(), server.length) == 0 &&
      ::send(fd, query.data(), query.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(query.size())) {
    while (MsLeft(deadline) > 0) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, MsLeft(deadline)) <= 0) continue;
      std::string buffer(kMaxUdpAnswer, '\0');
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 12) break;  // refused (nothing listens), or not DNS
      buffer.resize(static_cast<size_t>(n));
      // A stray datagram with another id is not the answer: wait on.
      if (buffer.compare(0, 2, query, 0, 2) == 0) {
        answer = std::move(buffer);
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

// One exchange over TCP: each message behind its two-byte length.
std::string AskTcp(const platform::SocketAddress& server, const std::string& query, Deadline deadline) {
  const int fd = platform::ConnectTcp(server, MsLeft(deadline));
  if (fd < 0) return std::string();
  std::string framed;
  Put16(framed, static_cast<uint16_t>(query.size()));
  framed += query;
  std::string answer;
  unsigned char length[2];
  if (platform::SendAll(fd, framed, MsLeft(deadline)) && platform::RecvExact(fd, length, 2, MsLeft(deadline))) {
    answer.resize((length[0] << 8) | length[1]);
    if (!platform::RecvExact(fd, answer.data(), answer.size(), MsLeft(deadline))) answer.clear();
  }
  ::close(fd);
  return answer;
}

}  // namespace

std::string LookUpAddress(const platform::SocketAddress& server, DnsTransport transport, const std::string& name,
                          Deadline deadline, std::string* error) {
  std::string lookup_name = name;
  if (!lookup_name.empty() && lookup_name.back() == '.') lookup_name.pop_back();
  std::mt19937 random(std::random_device{}());
  *error = "the DNS server " + platform::AddressToString(server) + " did not answer";
  for (const uint16_t type : {kTypeA, kTypeAaaa}) {
    const uint16_t id = static_cast<uint16_t>(random());
    const std::string query = Query(id, lookup_name, type);
    if (query.empty()) {
      *error = "not a name DNS can look up";
      return std::string();
    }
    std::string message;
    if (transport == DnsTransport::kUdp) {
      // Datagrams get lost: a second try within the same deadline.
      const Deadline first_try = std::min(deadline, DeadlineIn(MsLeft(deadline) / 2));
      message = AskUdp(server, query, first_try);
      if (message.empty()) message = AskUdp(server, query, deadline);
    }
    std::string address;
    Answer answer = message.empty() ? Answer::kBad : ReadAnswer(message, query, type, &address, error);
    if (transport == DnsTransport::kTcp || answer == Answer::kTruncated) {
      message = AskTcp(server, query, deadline);
      answer = message.empty() ? Answer::kBad : ReadAnswer(message, query, type, &address, error);
    }
    if (answer == Answer::kAddress) return address;
    if (answer == Answer::kBad && MsLeft(deadline) == 0) return std::string();
  }
  return std::string();
}

}  // namespace proxy_core
