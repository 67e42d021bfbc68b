/*
 * Builds and parses WebSocket traffic by hand, so a test controls the bytes it sends.
 * OpenWebSocket chains WebSocketHandshake and ExchangeHandshake and yields a descriptor the caller
 * must close. ClientFrame only builds bytes, which the caller sends itself; ReadServerFrame takes
 * one frame off the socket per call, and CloseCode interprets its result.
 */
#include "support/websocket_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include "platform/tcp_socket.h"

namespace test_support {

std::string WebSocketHandshake(int port, const std::string& path, const std::string& origin,
                               const std::string& host) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
         "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n" +
         (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

std::string ExchangeHandshake(int fd, const std::string& request, int timeout_ms) {
  if (!platform::SendAll(fd, request, timeout_ms)) return "";
  std::string answer;
  char buffer[1024];
  while (answer.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time: nothing after the head may be taken from a frame.
    const ssize_t got = platform::RecvSome(fd, buffer, 1, timeout_ms);
    // On a timeout or close the part read so far is returned, so a non-empty answer need not be a
    // complete head.
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

int OpenWebSocket(int port, const std::string& path, const std::string& origin, int timeout_ms) {
  const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), timeout_ms);
  if (fd < 0) return -1;
  const std::string answer = ExchangeHandshake(fd, WebSocketHandshake(port, path, origin), timeout_ms);
  if (answer.rfind("HTTP/1.1 101 ", 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ClientFrame(int first_byte, const std::string& payload, bool masked) {
  std::string frame(1, static_cast<char>(first_byte));
  const uint64_t size = payload.size();
  const int mask_bit = masked ? 0x80 : 0;
  // The length takes the shortest of three forms. With the mask bit, 5 bytes give 0x85; 300 give
  // 0xFE, 0x01, 0x2C; sizes above 65535 give 0xFF and eight bytes, high byte first.
  if (size < 126) {
    frame.push_back(static_cast<char>(mask_bit | static_cast<int>(size)));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(mask_bit | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xFF));
  } else {
    frame.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  if (!masked) return frame + payload;
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

// A failed read returns {}, whose first_byte of -1 no real frame can have, since a byte is 0 to
// 255.
ServerFrame ReadServerFrame(int fd, int timeout_ms) {
  unsigned char head[2];
  if (!platform::RecvExact(fd, head, 2, timeout_ms)) return {};
  EXPECT_EQ(head[1] & 0x80, 0) << "server frames are never masked";
  uint64_t size = head[1] & 0x7F;
  // 126 and 127 are markers for a longer length field: 126, 0x01, 0x2C gives (1 << 8) | 44 = 300.
  if (size >= 126) {
    const int bytes = size == 126 ? 2 : 8;
    unsigned char extended[8];
    if (!platform::RecvExact(fd, extended, bytes, timeout_ms)) return {};
    size = 0;
    for (int i = 0; i < bytes; ++i) size = (size << 8) | extended[i];
  }
  std::string payload(size, '\0');
  if (size && !platform::RecvExact(fd, payload.data(), size, timeout_ms)) return {};
  return {head[0], payload};
}

int CloseCode(const ServerFrame& frame) {
  if (frame.first_byte != 0x88 || frame.payload.size() < 2) return -1;
  // Where char is signed, 0xE8 would sign-extend without the casts; 0x03 0xE8 gives 768 + 232 =
  // 1000.
  return (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
}

}  // namespace test_support
