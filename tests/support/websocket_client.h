// The client side of a WebSocket for tests against our endpoints: the
// opening handshake, masked client frames (or deliberately faulty ones) and
// reading the server's frames, over a plain loopback socket with bounded
// waits. Any thread; nothing here keeps state.
#pragma once

#include <string>

namespace test_support {

// A handshake request for `path` on 127.0.0.1:`port` (`host` in place of
// that when given; no Origin header when `origin` is empty).
std::string WebSocketHandshake(int port, const std::string& path, const std::string& origin,
                               const std::string& host = "");
// Sends `request` on `fd` and returns the whole answer head ("" when none).
std::string ExchangeHandshake(int fd, const std::string& request, int timeout_ms);
// A connected client for `path` with `origin`, or -1 when the endpoint did
// not switch protocols.
int OpenWebSocket(int port, const std::string& path, const std::string& origin, int timeout_ms);

// A client frame with `first_byte` (FIN, extension bits and opcode),
// masked unless told otherwise.
std::string ClientFrame(int first_byte, const std::string& payload, bool masked = true);

struct ServerFrame {
  int first_byte = -1;  // -1: the connection ended (or the wait ran out) first
  std::string payload;
};
// The next frame from the server; a masked one fails the test.
ServerFrame ReadServerFrame(int fd, int timeout_ms);
// The code of a close frame, -1 for anything else.
int CloseCode(const ServerFrame& frame);

}  // namespace test_support
