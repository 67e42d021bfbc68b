/*
 * Runs greeting, CONNECT and GET as one short-circuiting chain over a single socket, so the first
 * step that fails leaves the reply empty.
 */
#include "support/socks5_fetch.h"

#include <unistd.h>

#include "platform/tcp_socket.h"

namespace test_support {

std::string FetchThroughSocks5(int port, const std::string& path, int ms) {
  const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), ms);
  if (fd < 0) return "";
  const std::string host = "origin.test";
  // Explicit lengths keep the zero bytes, at which a plain literal would end; 0x00 0x50 is port
  // 80, high byte first.
  const std::string connect =
      std::string("\x05\x01\x00\x03", 4) + static_cast<char>(host.size()) + host + std::string("\x00\x50", 2);
  // A reply with an IPv4 address takes 4 + 4 + 2 = 10 bytes.
  unsigned char head[10];
  std::string reply;
  if (platform::SendAll(fd, std::string("\x05\x01\x00", 3), ms) && platform::RecvExact(fd, head, 2, ms) &&
      platform::SendAll(fd, connect, ms) && platform::RecvExact(fd, head, 10, ms) && head[1] == 0 &&
      platform::SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: origin.test\r\nConnection: close\r\n\r\n", ms)) {
    char buffer[4096];
    ssize_t n;
    while ((n = platform::RecvSome(fd, buffer, sizeof buffer, ms)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

}  // namespace test_support
