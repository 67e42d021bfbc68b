/*
 * Reads and takes apart the text of HTTP heads, query strings and authorities, keeping no state
 * between calls. ReadHttpHead collects bytes from a descriptor up to the blank line and hands back
 * separately what arrived after it. ParseHttpHead splits such a head into the parts of its first
 * line and a list of fields. The remaining functions work on smaller pieces, and those that parse
 * or decode return false on malformed input.
 */
#include "http_text.h"

#include <cstdint>

#include "platform/tcp_socket.h"

namespace proxy_core {
namespace {

// Independent of the locale; bytes outside A to Z pass unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string TrimSpaces(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HeadRead ReadHttpHead(int fd, Deadline deadline, std::string* head, std::string* rest) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    // The time left is worked out anew for each read, so a peer sending byte by byte cannot
    // stretch the deadline.
    const ssize_t n = platform::RecvSome(fd, chunk, sizeof chunk, MsLeft(deadline));
    if (n == 0) return HeadRead::kClosed;
    if (n < 0) return MsLeft(deadline) == 0 ? HeadRead::kTimedOut : HeadRead::kClosed;
    // The blank line can be split between two reads, so the search backs up three bytes: with 100
    // bytes buffered it starts at 97, where "\r\n\r" may be waiting for its "\n".
    const size_t search_from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(chunk, static_cast<size_t>(n));
    const size_t end = buffer.find("\r\n\r\n", search_from);
    if (end != std::string::npos && end + 4 <= kMaxHeadBytes) {
      *head = buffer.substr(0, end + 4);
      *rest = buffer.substr(end + 4);
      return HeadRead::kOk;
    }
    // Also reached when the blank line was found but ends beyond the limit.
    if (buffer.size() >= kMaxHeadBytes) return HeadRead::kTooLarge;
  }
}

std::string HttpHead::Field(const std::string& name) const {
  // The first of several equal names wins, and a missing field looks the same as an empty one.
  for (const auto& [key, value] : fields) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

// Fits requests and responses, as only the first two spaces split: "GET /a HTTP/1.1" gives "GET",
// "/a" and "HTTP/1.1", while "HTTP/1.1 404 Not Found" leaves "Not Found" as the third part.
bool ParseHttpHead(const std::string& head, HttpHead* parsed) {
  *parsed = HttpHead();
  size_t line_start = 0;
  bool first_line = true;
  while (line_start < head.size()) {
    size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string::npos) line_end = head.size();
    const std::string line = head.substr(line_start, line_end - line_start);
    line_start = line_end + 2;
    if (first_line) {
      first_line = false;
      const size_t a = line.find(' ');
      if (a == std::string::npos || a == 0) return false;
      parsed->first = line.substr(0, a);
      const size_t b = line.find(' ', a + 1);
      parsed->second = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      if (b != std::string::npos) parsed->third = line.substr(b + 1);
      if (parsed->second.empty()) return false;
      continue;
    }
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    parsed->fields.emplace_back(line.substr(0, colon), TrimSpaces(line.substr(colon + 1)));
  }
  // False for an empty head, where the loop never ran.
  return !first_line;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    // Three bytes form 24 bits, cut into four groups of six. A lone "M" (77) gives the groups 19
    // and 16, so "TQ==".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (left > 1) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (left > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += left > 1 ? kTable[(v >> 6) & 63] : '=';
    out += left > 2 ? kTable[v & 63] : '=';
  }
  return out;
}

bool PercentDecode(const std::string& text, std::string* decoded) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: in "a%4" the sign is at 1 and the size is 3, so it fails.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  *decoded = std::move(out);
  return true;
}

bool QueryValue(const std::string& query, const std::string& name, std::string* value) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    // Without "=" the whole pair is the name, and its value is empty. Names are compared
    // undecoded, and the first match decides.
    if (pair.substr(0, equals) == name) {
      return PercentDecode(equals == std::string::npos ? "" : pair.substr(equals + 1), value);
    }
    start = end + 1;
  }
  return false;
}

// The outputs may already be written when this returns false, so use them only on true.
bool SplitAuthority(const std::string& authority, int default_port, std::string* host, int* port) {
  std::string port_text;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    *host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port_text = authority.substr(close + 2);
      if (port_text.empty()) return false;
    }
  } else {
    // An IPv6 address needs its brackets: "fe80::1" splits into "fe80" and ":1", which fails the
    // digit check below.
    const size_t colon = authority.find(':');
    *host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return false;
    }
  }
  if (host->empty() || host->find_first_of(" \t/@") != std::string::npos) return false;
  if (port_text.empty()) {
    *port = default_port;
  } else {
    // Five digits at most keep stoi within int; the final check rejects 0 and 99999.
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
    *port = std::stoi(port_text);
  }
  return *port >= 1 && *port <= 65535;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace proxy_core
