/*
 * Turns URL, percent-escape and base64 text into checked results, refusing bad input with false,
 * null or the unchanged text. Parsing a URL runs in one direction: the text is trimmed, cut into
 * scheme, fragment, query, authority and path, then each piece is made canonical by its own helper
 * and the whole is joined again. The helpers in the unnamed namespace work only on their
 * arguments, and the one lasting piece of state is the constant base64 table. Results are built in
 * local strings, so a failure halfway leaves nothing partly written for the caller.
 */
#include "engine/cef_parser.h"
#include "platform/strings.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Plain ASCII ranges, unlike isalpha, don't depend on the locale. The unsigned parameter keeps
// bytes from 0x80 up from turning negative.
bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
using platform::ToLowerAscii;

// Gives 0 to 15, or -1 for a character that is no hex digit. Callers must test for -1 before they
// combine two digits into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a lower-case scheme, as CefParseURL passes it. These schemes always get a host-based
// reading, and backslashes count as slashes in them.
bool IsSpecialScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// -1 stands for no default. CanonicalPort compares it with a value of 0 or more, so a port on
// another scheme is never dropped.
int DefaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// Percent-encodes the bytes `needs` selects; existing escapes stay as written.
template <typename Pred>
std::string Escape(std::string_view in, Pred needs) {
  // The two hex digits are the high and low half of the byte: 0x20 gives "%20". The predicates
  // used in this file don't select "%", which is why "%41" passes through and is not turned into
  // "%2541".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (needs(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The space (0x20) counts as outside here, as do DEL and all bytes of non-ASCII UTF-8 text.
bool OutsidePrintableAscii(unsigned char c) { return c <= 0x20 || c >= 0x7f; }

// The forms must be given in lower case, since only the segment is lowered: "%2E" then matches
// "%2e".
bool SegmentIs(std::string_view seg, std::initializer_list<std::string_view> forms) {
  const std::string lower = ToLowerAscii(seg);
  for (std::string_view form : forms) {
    if (lower == form) return true;
  }
  return false;
}

// Resolves "." and ".." segments; a final dot segment leaves a trailing "/".
std::string RemoveDotSegments(std::string_view path) {
  // Works as a stack: an ordinary segment is pushed and ".." pops one. "/a/./b/../c" pushes a and
  // b, pops b, pushes c and gives "/a/c". The views point into the caller's path, which must
  // outlive the loop below.
  std::vector<std::string_view> segments;
  size_t start = 1;  // path begins with '/'
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                     : slash - start);
    const bool last = slash == std::string_view::npos;
    if (SegmentIs(seg, {".", "%2e"})) {
      // The empty segment is what writes the closing slash: "/a/b/.." pops b, adds "" and gives
      // "/a/".
      if (last) segments.emplace_back();
    } else if (SegmentIs(seg, {"..", ".%2e", "%2e.", "%2e%2e"})) {
      // On an empty stack ".." does nothing, so a path can't climb above its root: "/../x" gives
      // "/x".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else {
      segments.push_back(seg);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (std::string_view seg : segments) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

// Host text to canonical form: IPv6 compressed inside brackets, names lower
// case after %XX decoding. false for a host the network layer would refuse.
bool CanonicalHost(std::string_view raw, std::string* host) {
  if (!raw.empty() && raw.front() == '[') {
    // Fewer than three characters means nothing stands between the brackets.
    if (raw.size() < 3 || raw.back() != ']') return false;
    const std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr addr;
    // inet_pton accepts only a full IPv6 address, and inet_ntop then writes its short form, so
    // "[0:0:0:0:0:0:0:1]" becomes "[::1]" and equal addresses compare equal as text.
    if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return false;
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &addr, text, sizeof(text))) return false;
    *host = std::string("[") + text + "]";
    return true;
  }
  // Decoding comes before the character check, so an escaped delimiter is caught as well: "a%2Fb"
  // becomes "a/b" and is refused.
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  // "%" is in the list, so a broken escape, or one that decodes to "%", makes the host invalid. An
  // empty host passes here; CefParseURL decides whether the scheme allows it.
  static constexpr std::string_view kForbidden = " \"#%/:<>?@[\\]^|";
  for (unsigned char c : decoded) {
    if (OutsidePrintableAscii(c) || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  *host = ToLowerAscii(decoded);
  return true;
}

// "" for no port or the default one; false for a port that is not a number
// from 0 to 65535.
bool CanonicalPort(std::string_view raw, const std::string& scheme, std::string* port) {
  port->clear();
  if (raw.empty()) return true;
  // The limit is tested after each digit, so a long run of digits stops early and can't overflow
  // value.
  long value = 0;
  for (char c : raw) {
    if (!IsDigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  // Comparing and printing the number, not the text, removes leading zeros: for http "0080" is 80
  // and vanishes, while "08080" gives "8080".
  if (value != DefaultPort(scheme)) *port = std::to_string(value);
  return true;
}

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
  // Outer blanks and control characters go, and tabs and line breaks anywhere.
  std::string_view raw = url.ToString();
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  const size_t colon = text.find(':');
  // A scheme needs at least one character before the colon and must start with a letter; the loop
  // below checks the others. Relative text such as "/a/b" fails here.
  if (colon == std::string::npos || colon == 0 || !IsAlpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string scheme = ToLowerAscii(std::string_view(text).substr(0, colon));
  const bool special = IsSpecialScheme(scheme);
  std::string rest = text.substr(colon + 1);
  if (special) {
    for (char& c : rest) {
      if (c == '\\') c = '/';
      if (c == '?' || c == '#') break;  // backslashes in query and fragment stay
    }
  }

  // Split off fragment and query first; they never hold the authority.
  std::string fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment goes first because a "?" after "#" belongs to it: "a#b?c" has the fragment "b?c"
  // and no query.
  if (size_t hash = rest.find('#'); hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.resize(hash);
    has_fragment = true;
  }
  if (size_t question = rest.find('?'); question != std::string::npos) {
    query = rest.substr(question + 1);
    rest.resize(question);
    has_query = true;
  }

  // A URL that is neither special nor followed by "//", such as "mailto:x", has no authority, and
  // its rest is taken as the path.
  const bool double_slash = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  const bool host_based = special || double_slash;
  std::string username, password, host, port, path;
  if (host_based) {
    size_t pos = 0;
    if (scheme == "file") {
      pos = double_slash ? 2 : 0;
    } else if (special) {
      while (pos < rest.size() && rest[pos] == '/') ++pos;
    } else {
      pos = 2;
    }
    const bool has_authority = scheme != "file" || double_slash;
    size_t path_start = has_authority ? rest.find('/', pos) : pos;
    if (path_start == std::string::npos) path_start = rest.size();
    if (has_authority) {
      std::string_view authority = std::string_view(rest).substr(pos, path_start - pos);
      // The last "@" ends the user information, so an earlier one stays in it and the host is
      // always what follows the last.
      if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        // The first colon splits name from password, so a password may contain colons. Without a
        // colon, split is npos and substr takes the whole text as the name.
        const size_t split = userinfo.find(':');
        username = Escape(userinfo.substr(0, split), OutsidePrintableAscii);
        if (split != std::string_view::npos) password = Escape(userinfo.substr(split + 1), OutsidePrintableAscii);
        authority.remove_prefix(at + 1);
      }
      std::string_view host_text = authority;
      std::string_view port_text;
      // Colons inside an IPv6 address must not be taken for the port's. In "[::1]:8080" the last
      // colon lies after the bracket and starts the port; in "[::1]" it lies before it, so there
      // is no port.
      const size_t bracket = authority.rfind(']');
      const size_t port_colon = authority.rfind(':');
      if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
        host_text = authority.substr(0, port_colon);
        port_text = authority.substr(port_colon + 1);
      }
      if (!CanonicalHost(host_text, &host) || !CanonicalPort(port_text, scheme, &port)) return false;
      if (host.empty() && scheme != "file") return false;
    }
    path = RemoveDotSegments(path_start < rest.size() ? rest.substr(path_start) : "/");
    if (path.front() != '/') path.insert(path.begin(), '/');
    // Escaping follows the dot segments, so the path is encoded once in its final form.
    path = Escape(path, [](unsigned char c) {
      return OutsidePrintableAscii(c) || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
    });
  } else {
    // A path without a host is kept almost as written: no dot segments are resolved, and a space
    // inside it stays a space.
    path = Escape(rest, [](unsigned char c) { return c < 0x20 || c >= 0x7f; });
  }
  // The single quote is encoded only for special schemes: "q=it's" becomes "q=it%27s" in an http
  // URL.
  query = Escape(query, [special](unsigned char c) {
    return OutsidePrintableAscii(c) || c == '"' || c == '<' || c == '>' || (special && c == '\'');
  });
  fragment = Escape(fragment, [](unsigned char c) {
    return OutsidePrintableAscii(c) || c == '"' || c == '<' || c == '>' || c == '`';
  });

  std::string canonical = scheme + ":";
  std::string origin;
  if (host_based) {
    std::string authority;
    if (!username.empty() || !password.empty()) {
      // With only a password the name is left empty, giving ":pw@".
      authority = username + (password.empty() ? "" : ":" + password) + "@";
    }
    const std::string host_port = host + (port.empty() ? "" : ":" + port);
    canonical += "//" + authority + host_port;
    if (!host.empty() && scheme != "file") origin = scheme + "://" + host_port + "/";
  }
  canonical += path;
  if (has_query) canonical += "?" + query;
  if (has_fragment) canonical += "#" + fragment;

  // Writing to parts starts only here, after the last return of false.
  parts.canonical = canonical;
  parts.scheme = scheme;
  parts.username = username;
  parts.password = password;
  parts.host = host;
  parts.port = port;
  parts.origin = origin;
  parts.path = path;
  parts.query = query;
  parts.fragment = fragment;
  return true;
}

CefString CefURIDecode(const CefString& text, bool convert_to_utf8, int unescape_rule) {
  const std::string& in = text.ToString();
  if (unescape_rule == UU_NONE) return text;
  static constexpr std::string_view kSpecial = "#$%&+,:;=?@";
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Handles a literal "+" only. An escaped one goes through the rules below and is not read
    // again: with the plus and special-character rules, "a%2Bb+c" gives "a+b c".
    if (c == '+' && (unescape_rule & UU_REPLACE_PLUS_WITH_SPACE)) {
      out += ' ';
      continue;
    }
    // A "%" without two hex digits after it is ordinary text and is copied.
    if (c != '%' || i + 2 >= in.size() || HexValue(in[i + 1]) < 0 || HexValue(in[i + 2]) < 0) {
      out += c;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
    // Bytes no branch below names are decoded under any rule but UU_NONE. That includes those from
    // 0x80 up, which is why the result may need the UTF-8 check.
    bool decode = true;
    if (byte < 0x20 || byte == 0x7f) {
      decode = false;
    } else if (byte == ' ') {
      decode = unescape_rule & UU_SPACES;
    } else if (byte == '/' || byte == '\\') {
      decode = unescape_rule & UU_PATH_SEPARATORS;
    } else if (kSpecial.find(static_cast<char>(byte)) != std::string_view::npos) {
      decode = unescape_rule & UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS;
    }
    if (decode) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      // Copies just the "%"; the next two rounds copy its digits, so the escape stays as written.
      out += c;
    }
  }
  if (convert_to_utf8) {
    // Walk the bytes as UTF-8; any malformed sequence keeps the input as is.
    for (size_t i = 0; i < out.size();) {
      const unsigned char lead = static_cast<unsigned char>(out[i]);
      size_t len = 0;
      uint32_t cp = 0;
      // The lead byte gives the sequence length and the top bits of the code point. E2 82 AC has
      // length 3 and starts with 2; the next two bytes make it 0x82 and then 0x20AC.
      if (lead < 0x80) {
        ++i;
        continue;
      } else if ((lead & 0xe0) == 0xc0) {
        len = 2, cp = lead & 0x1f;
      } else if ((lead & 0xf0) == 0xe0) {
        len = 3, cp = lead & 0x0f;
      } else if ((lead & 0xf8) == 0xf0) {
        len = 4, cp = lead & 0x07;
      } else {
        return text;
      }
      // Tested before the loop reads on, so a sequence cut off at the end isn't read past the
      // text.
      if (i + len > out.size()) return text;
      for (size_t k = 1; k < len; ++k) {
        const unsigned char next = static_cast<unsigned char>(out[i + k]);
        if ((next & 0xc0) != 0x80) return text;
        cp = (cp << 6) | (next & 0x3f);
      }
      // The smallest code point that needs this length. C0 AF would give 0x2F, which fits in one
      // byte, so it is rejected, as are surrogates and values above 0x10FFFF.
      const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return text;
      i += len;
    }
  }
  return out;
}

CefString CefBase64Encode(const void* data, size_t data_size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string out;
  if (!in) return out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data_size + 2) / 3 * 4);
  for (size_t i = 0; i < data_size; i += 3) {
    const uint32_t b0 = in[i];
    // Missing bytes count as zero in the bits, and "=" marks them below. "Ma" is 4D 61, so the
    // triple is 0x4D6100, its six-bit values are 19, 22, 4 and 0, and the text is "TWE=".
    const uint32_t b1 = i + 1 < data_size ? in[i + 1] : 0;
    const uint32_t b2 = i + 2 < data_size ? in[i + 2] : 0;
    const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(triple >> 18) & 63];
    out += kAlphabet[(triple >> 12) & 63];
    out += i + 1 < data_size ? kAlphabet[(triple >> 6) & 63] : '=';
    out += i + 2 < data_size ? kAlphabet[triple & 63] : '=';
  }
  return out;
}

CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data) {
  const std::string& in = data.ToString();
  // Encoded text comes in groups of four. This also guarantees the four characters that the reads
  // from the end below rely on.
  if (in.empty() || in.size() % 4 != 0) return nullptr;
  // Each character's six bits, 64 for one outside the alphabet: a table,
  // because pages' pictures arrive as base64 tens of times a second.
  static const std::array<uint8_t, 256> kValues = [] {
    std::array<uint8_t, 256> values;
    values.fill(64);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A character's position in the alphabet is its value; "=" keeps 64, so it is invalid unless
    // handled as padding.
    for (uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
  }();
  const auto* text = reinterpret_cast<const unsigned char*>(in.data());
  const size_t padding = in.back() != '=' ? 0 : in[in.size() - 2] == '=' ? 2 : 1;
  // The exact size, filled by index: "TWE=" gives 4 / 4 * 3 - 1 = 2 bytes.
  std::string out(in.size() / 4 * 3 - padding, '\0');
  size_t at = 0;
  // Every group but the last is four characters of the alphabet.
  const size_t last = in.size() - 4;
  for (size_t i = 0; i < last; i += 4) {
    const uint32_t a = kValues[text[i]];
    const uint32_t b = kValues[text[i + 1]];
    const uint32_t c = kValues[text[i + 2]];
    const uint32_t d = kValues[text[i + 3]];
    // Valid values are below 64 and leave that bit clear, so one test covers all four characters.
    if ((a | b | c | d) & 64) return nullptr;
    const uint32_t quad = (a << 18) | (b << 12) | (c << 6) | d;
    out[at++] = static_cast<char>(quad >> 16);
    out[at++] = static_cast<char>((quad >> 8) & 0xff);
    out[at++] = static_cast<char>(quad & 0xff);
  }
  // The last may end in padding, and only there.
  uint32_t quad = 0;
  // "=" counts as zero only in the last `padding` places. "====" has padding 2, so its first "="
  // gives 64 and the input is refused.
  for (size_t k = 0; k < 4; ++k) {
    const unsigned char c = text[last + k];
    const uint32_t v = c == '=' && k >= 4 - padding ? 0 : kValues[c];
    if (v & 64) return nullptr;
    quad = (quad << 6) | v;
  }
  out[at++] = static_cast<char>(quad >> 16);
  // Each "=" stands for one byte less, so the writes end exactly at out.size().
  if (padding < 2) out[at++] = static_cast<char>((quad >> 8) & 0xff);
  if (padding < 1) out[at++] = static_cast<char>(quad & 0xff);
  return CefBinaryValue::Create(out.data(), out.size());
}
