/*
 * Turns loosely written text and JSON values into the strict forms a ProxyNode stores, and
 * completes a node once its fields are read. The functions build on each other: LeadingInteger
 * reads the numbers for ports and JSON strings, NormalizeServerPorts starts from
 * NormalizeListValue, and ParseQueryString decodes its values with PercentDecode. Bad input comes
 * back as a neutral value such as 0, an empty string, false or no value, so callers must check
 * what they get. The per-thread skip count is the one piece of state kept between calls.
 */
#include "browser/proxy_import_values.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "browser/proxy_regions.h"
#include "browser/text_util.h"
#include "platform/json_numbers.h"

namespace quorl {
namespace {

thread_local int g_skip_count = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a non-digit is what PercentDecode tests before it combines two digits into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The leading floating-point number of already trimmed text: digits with an
// optional fraction and exponent. Locale-independent, unlike strtod.
double LeadingNumber(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  double value = 0;
  bool any = false;
  while (i < s.size() && IsDigit(s[i])) {
    value = value * 10 + (s[i++] - '0');
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < s.size() && IsDigit(s[i])) {
      value += (s[i++] - '0') * scale;
      scale /= 10;
      any = true;
    }
  }
  // Without a digit there is no number, so "." and "e5" both give 0.
  if (!any) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is read through j, so an 'e' with no digits after it changes nothing: "5e" is
    // 5, while "2.5e1" is 25.
    size_t j = i + 1;
    bool exp_negative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
    if (j < s.size() && IsDigit(s[j])) {
      int exponent = 0;
      while (j < s.size() && IsDigit(s[j])) {
        // Growth stops once the value reaches 1000, which leaves it at 9999 at most, so a long
        // exponent cannot overflow the int; the remaining digits are only stepped over.
        if (exponent < 1000) exponent = exponent * 10 + (s[j] - '0');
        ++j;
      }
      value *= std::pow(10.0, exp_negative ? -exponent : exponent);
    }
  }
  return negative ? -value : value;
}

}  // namespace

// The order matters: the name is trimmed and given its fallback first, so DetectRegion works on
// the final name. A region or network that is already filled is kept, so a reader that knows one
// sets it before this call.
void FinalizeImportedNode(ProxyNode& node, const std::string& subscription_id) {
  if (!IsValidId(node.id)) node.id = NewId();
  if (!subscription_id.empty()) node.subscription_id = subscription_id;
  node.name = TrimWhitespace(node.name);
  if (node.name.empty()) node.name = node.server + ":" + std::to_string(node.port);
  if (node.region.empty()) node.region = DetectRegion(node.name, node.server);
  if (node.network.empty()) node.network = "tcp";
}

// The caller lower-cases the type first, as ParseShareLink does, and also calls CountImportSkip
// itself, since a match is not counted here.
bool IsSkippedProxyType(const std::string& type) {
  static const char* const kSkipped[] = {"ssr",     "snell",      "mieru",      "juicity", "wireguard", "wg",
                                         "ssh",     "naive",      "naive+https", "naive+quic", "brook", "tuic-v4",
                                         "socks4",  "masque",     "trusttunnel", "sudoku"};
  for (const char* skipped : kSkipped) {
    if (type == skipped) return true;
  }
  return false;
}

void ResetImportSkipCount() { g_skip_count = 0; }
void CountImportSkip() { ++g_skip_count; }
int ImportSkipCount() { return g_skip_count; }

int LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  while (i < text.size() && IsDigit(text[i])) {
    value = value * 10 + (text[i++] - '0');
    // Clamping after each digit keeps the int64_t far from overflow however long the text is. The
    // cap is INT_MAX + 1 rather than INT_MAX so that "-2147483648" still reaches INT_MIN.
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int JsonIntLoose(const json& object, const char* key, int fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // Floats are not integers here: they give the fallback.
  if (it->is_number_integer()) return platform::JsonNumberAs<int>(*it, fallback);
  // A string without a leading number gives 0, not the fallback: "443" is 443 and "abc" is 0.
  if (it->is_string()) return LeadingInteger(it->get_ref<const std::string&>());
  return fallback;
}

std::string UnquoteValue(const std::string& text) {
  std::string t = TrimWhitespace(text);
  // The size test keeps a lone quote from counting as both its own opening and closing mark.
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    return t.substr(1, t.size() - 2);
  }
  return t;
}

std::string NormalizeListValue(const std::string& text) {
  std::string t = TrimWhitespace(text);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  std::string out;
  for (const std::string& part : SplitString(t, ',')) {
    const std::string item = UnquoteValue(part);
    if (item.empty()) continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

std::string NormalizeServerPorts(const std::string& text) {
  const std::string list = NormalizeListValue(text);
  std::string out;
  for (const std::string& part : SplitString(list, ',')) {
    const std::string entry = TrimWhitespace(part);
    if (entry.empty()) continue;
    const size_t sep = entry.find_first_of("-:");
    const int lo = LeadingInteger(entry.substr(0, sep));
    const int hi = sep == std::string::npos ? lo : LeadingInteger(entry.substr(sep + 1));
    // These three tests together hold both ends within 1..65535. One bad entry discards the whole
    // list, so "443,70000" gives an empty string.
    if (lo <= 0 || hi > 65535 || hi < lo) return std::string();
    if (!out.empty()) out += ',';
    out += std::to_string(lo) + ":" + std::to_string(hi);
  }
  return out;
}

std::string NormalizePluginName(const std::string& text) {
  const std::string name = ToLowerAscii(TrimWhitespace(text));
  if (name == "obfs" || name == "obfs-local" || name == "simple-obfs") return "obfs-local";
  if (name == "v2ray-plugin") return "v2ray-plugin";
  return std::string();
}

// Only the first ';' separates name from options: "simple-obfs;obfs=http;obfs-host=a" gives plugin
// "obfs-local" and options "obfs=http;obfs-host=a". When the result is false the node has already
// been changed, so the caller should drop it.
bool ApplyShadowsocksPlugin(ProxyNode& node, const std::string& text) {
  const std::string t = TrimWhitespace(text);
  if (t.empty()) return true;
  const size_t semicolon = t.find(';');
  node.plugin = NormalizePluginName(t.substr(0, semicolon));
  node.plugin_opts = semicolon == std::string::npos ? std::string() : t.substr(semicolon + 1);
  return !node.plugin.empty();
}

bool ParseLooseBool(const std::string& text) {
  const std::string t = ToLowerAscii(TrimWhitespace(text));
  return t == "1" || t == "true" || t == "yes" || t == "tls";
}

int ParseBandwidthMbps(const std::string& text) {
  const std::string s = ToLowerAscii(TrimWhitespace(text));
  double v = LeadingNumber(s);
  // Written as a negation so that NaN gives 0 too; "0e999" multiplies 0 by infinity and ends up
  // here.
  if (!(v > 0)) return 0;
  if (s.find('g') != std::string::npos) {
    v *= 1000;
  } else if (s.find('k') != std::string::npos) {
    // The "mb" test keeps "100 mbps" from being read as plain bits per second, which only a text
    // like "20000000 bps" is; that one becomes 20.
    v /= 1000;
  } else if (s.find("mb") == std::string::npos && s.find("bps") != std::string::npos) {
    v /= 1000000;
  }
  // A positive rate below one is raised to 1, because 0 means that no rate was given: "500 kbps"
  // is 0.5 and becomes 1.
  if (v < 1) return 1;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

std::string PercentDecode(const std::string& text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so the '%' ending "100%" is copied as it is. Decoded
    // bytes are not looked at again: "%2B" stays a '+' even under kBlank, and "%2541" becomes
    // "%41".
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus == PlusSign::kBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQueryString(const std::string& text, PlusSign plus) {
  std::map<std::string, std::string> query;
  for (const std::string& part : SplitString(text, '&')) {
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    if (eq == std::string::npos) {
      // The value "1" makes a bare key read as true in ParseLooseBool, so "insecure" alone equals
      // "insecure=1".
      query[ToLowerAscii(part)] = "1";
    } else {
      query[ToLowerAscii(part.substr(0, eq))] = PercentDecode(part.substr(eq + 1), plus);
    }
  }
  return query;
}

std::optional<std::string> Base64DecodeLoose(const std::string& text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '=':
        break;
      // The standard alphabet is mapped onto the URL-safe one, so a single decoder reads both,
      // even mixed in one text.
      case '+':
        cleaned += '-';
        break;
      case '/':
        cleaned += '_';
        break;
      default:
        cleaned += c;
    }
  }
  if (cleaned.empty()) return std::nullopt;
  return Base64Decode(cleaned);
}

bool SplitHostPort(const std::string& text, std::string& server, int& port) {
  const std::string t = TrimWhitespace(text);
  if (t.empty()) return false;
  std::string host;
  int number = 0;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    // The middle test requires at least one character after "]:", which also keeps the index in
    // the last test inside the text. "[::1]:443" passes; "[::1]:" and "[::1]" do not.
    if (close == std::string::npos || close + 2 >= t.size() || t[close + 1] != ':') return false;
    host = t.substr(1, close - 1);
    number = LeadingInteger(t.substr(close + 2));
  } else {
    const size_t colon = t.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = t.substr(0, colon);
    number = LeadingInteger(t.substr(colon + 1));
  }
  // LeadingInteger saturates, so an overlong port arrives as INT_MAX and is refused here instead
  // of wrapping into the range.
  if (host.empty() || number < 1 || number > 65535) return false;
  server = host;
  port = number;
  return true;
}

}  // namespace quorl
