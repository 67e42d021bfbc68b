/*
 * Makes ids and random tokens, splits and encodes text, and turns typed text into a URL or a
 * search. NormalizeUrlInput ties the URL helpers together: it trims, tries HasUrlScheme, then
 * ExtractHost with LooksLikeHost, and falls back to BuildSearchUrl. Apart from NewId's generator,
 * which a mutex guards, no function here keeps changing state between calls.
 */
#include "browser/text_util.h"

#include <cstdint>
#include <openssl/rand.h>

#include <mutex>
#include <vector>
#include <random>

namespace quorl {
namespace {

bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(unsigned char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

// Drawing a number changes the generator's state, so callers must hold the mutex in NewId.
std::mt19937_64& IdGenerator() {
  static std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

std::string NewId() {
  static std::mutex mutex;
  uint64_t value;
  {
    std::lock_guard<std::mutex> lock(mutex);
    value = IdGenerator()();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id(12, '0');
  // Uses the low 48 bits, four at a time from the lowest up: a value ending in 0x2f gives an id
  // that starts with "f2".
  for (int i = 0; i < 12; ++i) {
    id[i] = kHex[value & 0xF];
    value >>= 4;
  }
  return id;
}

std::string SecureRandomHex(size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  // RAND_bytes reports success with 1. A count of zero skips the call and gives "".
  if (byte_count && RAND_bytes(bytes.data(), static_cast<int>(byte_count)) != 1) return "";
  return platform::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool IsValidId(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  for (unsigned char c : id) {
    if (!((c >= 'a' && c <= 'z') || IsAsciiDigit(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

bool IsIPv4(const std::string& text) {
  int groups = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    while (i < text.size() && IsAsciiDigit(text[i])) {
      ++i;
      ++digits;
    }
    if (digits < 1 || digits > 3) return false;
    ++groups;
    if (i == text.size()) return groups == 4;
    if (text[i] != '.' || groups == 4) return false;
    ++i;
  }
}

bool HasUrlScheme(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = text[i];
    if (!(IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  static const char* kKnown[] = {"http", "https", "file", "about", "data", "chrome",
                                 "view-source", "blob", "ftp", "mailto"};
  const std::string scheme = ToLowerAscii(text.substr(0, colon));
  for (const char* known : kKnown) {
    if (scheme == known) return true;
  }
  return text.compare(colon, 3, "://") == 0;
}

std::string ExtractHost(const std::string& text) {
  std::string rest = text.substr(0, text.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 address contains colons itself, so it is handled before the port is cut:
  // "[::1]:80" gives "[::1]".
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    return close == std::string::npos ? std::string() : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

bool LooksLikeHost(const std::string& host_in) {
  const std::string host = ToLowerAscii(host_in);
  if (host.empty()) return false;
  if (host == "localhost" || IsIPv4(host) || host[0] == '[') return true;
  const size_t dot = host.rfind('.');
  // The last dot needs text on both sides, so "readme", ".com" and "example." are not hosts.
  if (dot == std::string::npos || dot == 0 || dot == host.size() - 1) return false;
  const std::string label = host.substr(dot + 1);
  if (label.size() < 2) return false;
  bool letters_only = true;
  for (unsigned char c : label) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as letters. The last
    // label "25" in "v1.25" fails, while "xn--p1ai" passes by its prefix.
    if (!(IsAsciiAlpha(c) || c >= 0x80)) letters_only = false;
  }
  if (!letters_only && label.compare(0, 4, "xn--") != 0) return false;
  for (unsigned char c : host) {
    if (!(IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80)) return false;
  }
  return true;
}

bool IsLocalHost(const std::string& host_in) {
  const std::string host = ToLowerAscii(host_in);
  if (host == "localhost" || IsIPv4(host) || (!host.empty() && host[0] == '[')) return true;
  static const std::string kSuffix = ".localhost";
  // The suffix is 10 characters long, so the size test keeps the subtraction from wrapping around
  // and demands a name before the dot.
  return host.size() > 10 && host.compare(host.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::vector<std::string> SplitString(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      // After a trailing separator `start` equals the size, and substr gives the empty last
      // segment: "a:" becomes "a" and "".
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string BuildSearchUrl(const std::string& search_template, const std::string& query) {
  const std::string encoded = PercentEncodeQuery(query);
  std::string url = search_template;
  const size_t pos = url.find("%s");
  if (pos == std::string::npos) return url + encoded;
  return url.replace(pos, 2, encoded);
}

std::string NormalizeUrlInput(const std::string& input, const std::string& search_template) {
  const std::string text = TrimWhitespace(input);
  if (text.empty()) return std::string();
  // A blank inside the text makes it a search even when it starts with a scheme.
  const bool has_blank = text.find_first_of(" \t") != std::string::npos;
  if (!has_blank) {
    if (HasUrlScheme(text)) return text;
    const std::string host = ExtractHost(text);
    if (LooksLikeHost(host)) return (IsLocalHost(host) ? "http://" : "https://") + text;
  }
  return BuildSearchUrl(search_template, text);
}

std::string HostKeyForMatch(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return url;
  std::string host = ExtractHost(url.substr(sep + 3));
  if (host.compare(0, 4, "www.") == 0) host = host.substr(4);
  return host;
}

std::optional<std::string> Base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    if (c == '=') break;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else return std::nullopt;
    // Old bits fall off the top of the unsigned buffer harmlessly, since fewer than 8 are still
    // pending. "TWE=" yields "Ma", and its 2 leftover bits are dropped.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over their neighbours.
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quorl
