/*
 * Runs a small WebSocket server on two threads. The reader thread accepts connections one at a
 * time, checks the HTTP upgrade request, then cuts the byte stream into frames and hands finished
 * text messages to the callback. The writer thread takes ready-made frames from a queue that Send,
 * Close and the reader fill. The mutex guards that queue and the state flags; a condition variable
 * wakes the writer, and a pipe wakes the reader out of poll. Start must succeed before a peer can
 * connect, and Close wakes both threads before it releases the descriptors.
 */
#include "engine/websocket_endpoint.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "engine/cef_parser.h"
#include "platform/strings.h"
#include "platform/tcp_socket.h"

namespace cef_engine {
namespace {

// Opcodes with bit 0x8 set are control frames; ReadFrames tests that bit to apply their stricter
// rules.
constexpr int kOpContinuation = 0x0;
constexpr int kOpText = 0x1;
constexpr int kOpBinary = 0x2;
constexpr int kOpClose = 0x8;
constexpr int kOpPing = 0x9;
constexpr int kOpPong = 0xA;

constexpr int kCloseGoingAway = 1001;
constexpr int kCloseProtocolError = 1002;
constexpr int kCloseUnsupportedData = 1003;
constexpr int kCloseTooBig = 1009;

// Tested before each read, so a request whose end arrives in the read that crosses the limit is
// still taken.
constexpr size_t kMaxHandshakeBytes = 16 * 1024;
constexpr int kWriteTimeoutMs = 10000;
// The fixed text RFC 6455 has every server append to the client's key.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// A close status travels high byte first: 1001 is 0x03E9, so the payload is 03 E9.
std::string ClosePayload(int code) {
  return std::string{static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
}

std::string HttpRefusal(const char* status) {
  return std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

// True when the comma-separated header value lists `token` (any case).
bool ListsToken(const std::string& value, std::string_view token) {
  size_t start = 0;
  // The last piece ends at value.size(), which sets start one past it and ends the loop.
  // "keep-alive, Upgrade" is tried as "keep-alive" and, after trimming, "Upgrade".
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (platform::EqualsIgnoreCaseAscii(platform::TrimBlanks(std::string_view(value).substr(start, comma - start)),
                                        token)) {
      return true;
    }
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string WebSocketFrame(int opcode, const std::string& payload) {
  std::string frame;
  // 0x80 marks a final frame, so each message goes out whole in one frame; text starts with 0x81.
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  const uint64_t size = payload.size();
  // Lengths use the shortest form: 5 is one byte, 300 is 126 then 01 2C, and 70000 is 127 then
  // eight bytes, high byte first.
  if (size < 126) {
    frame.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((size >> 8) & 0xFF));
    frame.push_back(static_cast<char>(size & 0xFF));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  return frame + payload;
}

// Hashes the key as the text received, without decoding it; the 20-byte digest becomes 28 base64
// characters.
std::string WebSocketAcceptKey(const std::string& client_key) {
  const std::string input = client_key + kAcceptGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return CefBase64Encode(digest, sizeof(digest)).ToString();
}

OneTimeWebSocketEndpoint::OneTimeWebSocketEndpoint(Options options) : options_(std::move(options)) {}

OneTimeWebSocketEndpoint::~OneTimeWebSocketEndpoint() { Close(); }

bool OneTimeWebSocketEndpoint::Start(MessageCallback on_message, ClosedCallback on_closed) {
  if (listen_fd_ >= 0 || closed_) return false;
  // Drawn before any descriptor is open, so a failure here has nothing to release.
  unsigned char token[16];
  if (RAND_bytes(token, sizeof(token)) != 1) return false;
  std::string error;
  std::optional<platform::SocketAddress> address = platform::NumericAddress("127.0.0.1", 0);
  if (!address) return false;
  const int fd = platform::ListenTcp(*address, 4, &error);
  if (fd < 0) return false;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  // Everything the reader uses is set before its thread starts, because it reads these members
  // without the lock.
  listen_fd_ = fd;
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  // Port 0 let the system pick, so the real number has to be read back from the socket.
  port_ = platform::LocalPort(fd);
  path_ = "/" + platform::HexEncode(std::string_view(reinterpret_cast<const char*>(token), sizeof(token)));
  on_message_ = std::move(on_message);
  on_closed_ = std::move(on_closed);
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

std::string OneTimeWebSocketEndpoint::Address() const { return "127.0.0.1:" + std::to_string(port_) + path_; }

bool OneTimeWebSocketEndpoint::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

bool OneTimeWebSocketEndpoint::Send(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A true result means queued, not delivered: the writer sends later, and that can still fail.
    if (!connected_ || stopping_) return false;
    queue_.push_back({WebSocketFrame(kOpText, text), false});
  }
  wake_writer_.notify_one();
  return true;
}

// For the reader's own replies, pongs and close frames; unlike Send it does not look at
// connected_.
void OneTimeWebSocketEndpoint::Enqueue(std::string frame, bool last) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::move(frame), last});
  }
  wake_writer_.notify_one();
}

void OneTimeWebSocketEndpoint::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Set under the lock, so Send refuses from here on, and a handshake that is just finishing
    // starts no writer.
    stopping_ = true;
    if (connected_) queue_.push_back({WebSocketFrame(kOpClose, ClosePayload(kCloseGoingAway)), true});
  }
  wake_writer_.notify_one();
  // Nobody reads this byte, so the pipe stays readable and every later WaitReadable returns -1 at
  // once.
  if (wake_write_fd_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_write_fd_, &byte, 1);
  }
  // The reader goes first because it is the thread that creates writer_; only after it has ended
  // is it settled whether there is a writer to join.
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // misuse (called from a callback): never wait on ourselves
    } else {
      reader_.join();
    }
  }
  if (writer_.joinable()) writer_.join();
  // The threads use these descriptors, so they are closed after the joins. listen_fd_ is already
  // -1 if a peer was let in.
  for (int* fd : {&listen_fd_, &peer_fd_, &wake_read_fd_, &wake_write_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int OneTimeWebSocketEndpoint::WaitReadable(int fd, int timeout_ms) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // The stop pipe is tested before fd, so stopping wins when both are ready.
    if (ready < 0 || (fds[1].revents & POLLIN)) return -1;
    if (ready == 0) return 0;
    // An error or hang-up on fd also ends up here; the caller's recv or accept then reports it.
    return 1;
  }
}

void OneTimeWebSocketEndpoint::ReadLoop() {
  if (!AcceptPeer()) return;
  // The one place is taken: nobody else can even connect from now on.
  ::close(listen_fd_);
  listen_fd_ = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same lock Close uses: either Close sees connected_ and queues its goodbye,
    // or its stop is seen here and no writer is started.
    if (stopping_) return;
    connected_ = true;
    writer_ = std::thread([this] { WriteLoop(); });
  }
  // A client may send frames right behind its handshake; they were read with it and must be parsed
  // before anything new.
  ReadFrames(std::move(leftover_));
  bool tell;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    peer_gone_ = true;
    // An end brought about by Close is not reported as the peer leaving.
    tell = !stopping_;
  }
  wake_writer_.notify_one();
  // Called without the lock, so the callback may use Send or connected(), which take it.
  if (tell && on_closed_) on_closed_();
}

bool OneTimeWebSocketEndpoint::AcceptPeer() {
  for (;;) {
    if (WaitReadable(listen_fd_, -1) <= 0) return false;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern one attempt, such as a client that gave up before it was accepted, so
      // listening goes on.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return false;
    }
    if (Handshake(fd, &leftover_)) {
      peer_fd_ = fd;
      return true;
    }
    ::close(fd);
  }
}

bool OneTimeWebSocketEndpoint::Handshake(int fd, std::string* leftover) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole request, so a peer that sends it in small pieces gains no extra
  // time.
  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.handshake_timeout_ms);
  std::string request;
  size_t end = std::string::npos;
  while ((end = request.find("\r\n\r\n")) == std::string::npos) {
    if (request.size() > kMaxHandshakeBytes) {
      platform::SendAll(fd, HttpRefusal("431 Request Header Fields Too Large"), 1000);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || WaitReadable(fd, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    request.append(buffer, static_cast<size_t>(got));
  }
  *leftover = request.substr(end + 4);
  // Drops the blank line and also the last header's line break, which is why the parsing below
  // accepts a line that ends without one.
  request.resize(end);

  // Request line, then headers (names folded to lower case; a repeated
  // header that decides the answer makes the request ambiguous).
  std::string_view rest(request);
  const size_t line_end = rest.find("\r\n");
  const std::string_view request_line = rest.substr(0, line_end);
  rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
  std::map<std::string, std::string> headers;
  bool malformed = false;
  while (!rest.empty()) {
    const size_t next = rest.find("\r\n");
    const std::string_view line = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      malformed = true;
      break;
    }
    const std::string name = platform::ToLowerAscii(line.substr(0, colon));
    const std::string value(platform::TrimBlanks(line.substr(colon + 1)));
    if (headers.count(name) && (name == "host" || name == "origin" || name == "sec-websocket-key")) malformed = true;
    // emplace keeps the first value, so for other repeated headers, Connection among them, later
    // ones are ignored.
    headers.emplace(name, value);
  }
  // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so the path starts at 4 and is 2 long. With no
  // space at all, first_space + 1 wraps to 0, and the test below still rejects the line.
  const size_t first_space = request_line.find(' ');
  const size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
      request_line.substr(0, first_space) != "GET" || request_line.substr(second_space + 1) != "HTTP/1.1") {
    malformed = true;
  }
  auto header = [&headers](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  };
  const char* refusal = nullptr;
  if (malformed) {
    refusal = "400 Bad Request";
  } else if (request_line.substr(first_space + 1, second_space - first_space - 1) != path_) {
    refusal = "404 Not Found";
  } else if (header("host") != "127.0.0.1:" + std::to_string(port_) || header("origin") != options_.allowed_origin) {
    // Another origin, or a page that reached this port under another name.
    refusal = "403 Forbidden";
  } else if (!platform::EqualsIgnoreCaseAscii(header("upgrade"), "websocket") ||
             !ListsToken(header("connection"), "upgrade") || header("sec-websocket-version") != "13" ||
             header("sec-websocket-key").size() != 24) {
    // A 16-byte key takes 24 base64 characters; only that length is checked, not the content.
    refusal = "400 Bad Request";
  }
  if (refusal) {
    // A short timeout, since no other connection is accepted while this one is being refused.
    platform::SendAll(fd, HttpRefusal(refusal), 1000);
    return false;
  }
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      WebSocketAcceptKey(header("sec-websocket-key")) + "\r\n\r\n";
  // If the answer cannot be sent, the peer does not count as let in, and AcceptPeer goes on
  // listening.
  return platform::SendAll(fd, answer, kWriteTimeoutMs);
}

void OneTimeWebSocketEndpoint::ReadFrames(std::string buffer) {
  std::string message;
  bool in_message = false;
  // Offset of the first unparsed byte. Frames only move it forward; the used part is erased once
  // before each read.
  size_t at = 0;
  // Queues a close frame as the last one. The writer still sends it after the reader has left,
  // since it empties the queue before it ends.
  auto fail = [this](int code) { Enqueue(WebSocketFrame(kOpClose, ClosePayload(code)), true); };
  for (;;) {
    // Every whole frame in the buffer.
    for (;;) {
      const size_t available = buffer.size() - at;
      // An incomplete frame leaves at where it is, so the frame is parsed again from its header
      // when more bytes are in.
      if (available < 2) break;
      const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data() + at);
      const bool fin = bytes[0] & 0x80;
      const int opcode = bytes[0] & 0x0F;
      const bool control = opcode & 0x08;
      if ((bytes[0] & 0x70) || !(bytes[1] & 0x80)) return fail(kCloseProtocolError);  // extension bits, unmasked
      uint64_t size = bytes[1] & 0x7F;
      size_t header = 2;
      if (size == 126) {
        if (available < 4) break;
        size = (uint64_t{bytes[2]} << 8) | bytes[3];
        header = 4;
      } else if (size == 127) {
        if (available < 10) break;
        size = 0;
        for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[2 + i];
        header = 10;
      }
      // RFC 6455 forbids fragmented control frames and limits their payload to 125 bytes.
      if (control && (!fin || size > 125)) return fail(kCloseProtocolError);
      // Judged on the header, before any of a too large body is buffered.
      if (!control && size > options_.max_message_bytes - message.size()) return fail(kCloseTooBig);
      // The 4 is the mask. size has passed the limits above, so a huge 64-bit length does not
      // reach this sum.
      if (available < header + 4 + size) break;
      const unsigned char* mask = bytes + header;
      std::string payload(reinterpret_cast<const char*>(bytes + header + 4), static_cast<size_t>(size));
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      at += header + 4 + static_cast<size_t>(size);
      switch (opcode) {
        case kOpContinuation:
        case kOpText:
          // A continuation is valid only inside a message, and a new text frame only outside one.
          // Pings and pongs between fragments leave in_message alone.
          if ((opcode == kOpContinuation) != in_message) return fail(kCloseProtocolError);
          message += payload;
          in_message = !fin;
          if (fin && on_message_) on_message_(std::move(message));
          // A moved-from string has no defined content, and the size limit above counts on message
          // being empty here.
          if (fin) message.clear();
          break;
        case kOpBinary:
          return fail(kCloseUnsupportedData);
        case kOpClose:
          // Echoes the peer's two-byte status code; a close without one is answered without one.
          Enqueue(WebSocketFrame(kOpClose, payload.substr(0, 2)), true);
          return;
        case kOpPing:
          Enqueue(WebSocketFrame(kOpPong, payload), false);
          break;
        case kOpPong:
          break;
        default:
          return fail(kCloseProtocolError);
      }
    }
    buffer.erase(0, at);
    at = 0;
    if (WaitReadable(peer_fd_, -1) <= 0) return;
    char chunk[64 * 1024];
    const ssize_t got = ::recv(peer_fd_, chunk, sizeof(chunk), 0);
    if (got <= 0) return;
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

void OneTimeWebSocketEndpoint::WriteLoop() {
  for (;;) {
    Outgoing next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The queue is looked at first below, so frames queued before a stop, the goodbye included,
      // are still sent.
      wake_writer_.wait(lock, [this] { return !queue_.empty() || stopping_ || peer_gone_; });
      if (queue_.empty()) return;
      // Taken out under the lock but sent without it, so a slow peer does not hold up Send.
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!platform::SendAll(peer_fd_, next.frame, kWriteTimeoutMs) || next.last) {
      // Wakes the reader: the connection is over.
      ::shutdown(peer_fd_, next.last ? SHUT_WR : SHUT_RDWR);
      if (!next.last) return;
      // After our close frame nothing more is written; the reader ends when
      // the peer closes its side.
      std::lock_guard<std::mutex> lock(mutex_);
      // Drops what was queued behind the close frame.
      queue_.clear();
      return;
    }
  }
}

}  // namespace cef_engine
