#include "browser/mcp_redact.h"

#include <cctype>
#include <string>
#include <string_view>

#include "platform/strings.h"

namespace quorl {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsSecretKey(const std::string& key) {
  const std::string name = platform::ToLowerAscii(key);
  // A proxy node's user name is half of its credentials: shown no more
  // than its password.
  return name == "token" || name == "uuid" || name == "secret" || name == "auth" || name == "auth_str" ||
         name == "passwd" || name == "username" || EndsWith(name, "password") || EndsWith(name, "token") || EndsWith(name, "secret");
}

// Schemes whose links carry a node's credentials in what follows "://".
bool IsShareLinkScheme(std::string_view scheme) {
  for (const char* known : {"ss", "ssr", "vmess", "vless", "trojan", "hysteria", "hysteria2", "hy2", "tuic",
                            "socks", "socks5", "naive+https", "anytls", "wireguard"}) {
    if (scheme == known) return true;
  }
  return false;
}

// "scheme://[userinfo@]host[:port]..." split at its parts; false for text
// that is no URL with an authority.
bool SplitUrl(const std::string& text, std::string* scheme, std::string* host_port, size_t* authority_end,
              bool* has_userinfo) {
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0 || colon > 16) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  *scheme = platform::ToLowerAscii(text.substr(0, colon));
  const size_t start = colon + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  const std::string authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  *has_userinfo = at != std::string::npos;
  *host_port = *has_userinfo ? authority.substr(at + 1) : authority;
  *authority_end = end;
  return true;
}

void RedactString(std::string& text, bool origin_only) {
  std::string scheme, host_port;
  size_t authority_end = 0;
  bool has_userinfo = false;
  if (!SplitUrl(text, &scheme, &host_port, &authority_end, &has_userinfo)) return;
  if (IsShareLinkScheme(scheme)) {
    // A share link without userinfo (vmess://<base64>) is all credential.
    text = scheme + "://" + (has_userinfo ? host_port : "");
  } else if (origin_only) {
    text = scheme + "://" + host_port;
  } else if (has_userinfo) {
    text = scheme + "://" + host_port + text.substr(authority_end);
  }
}

void Redact(json& value, bool in_subscription) {
  if (value.is_string()) {
    RedactString(value.get_ref<std::string&>(), false);
  } else if (value.is_array()) {
    for (json& item : value) Redact(item, in_subscription);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (IsSecretKey(it.key())) {
        it = value.erase(it);
        continue;
      }
      if (in_subscription && it.key() == "url" && it->is_string()) {
        RedactString(it->get_ref<std::string&>(), true);
      } else {
        const bool subscriptions = it.key() == "subscriptions" && it->is_array();
        if (subscriptions) {
          for (json& entry : *it) Redact(entry, true);
        } else {
          Redact(*it, false);
        }
      }
      ++it;
    }
  }
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where a URL's authority ends inside running text: at its path, query or
// fragment, or at whatever cannot be part of it (blanks, quotes, brackets).
bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' ||
         std::isspace(static_cast<unsigned char>(c));
}

void RedactAll(json& value) {
  if (value.is_string()) {
    RedactUrlCredentialsInText(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (json& item : value) RedactAll(item);
  }
}

}  // namespace

void RedactSecrets(json& document) { Redact(document, false); }

void RedactUrlCredentialsInText(std::string& text) {
  size_t from = 0;
  for (;;) {
    const size_t mark = text.find("://", from);
    if (mark == std::string::npos) return;
    from = mark + 3;
    if (mark == 0 || !IsSchemeChar(text[mark - 1])) continue;
    size_t end = from;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < from || at >= end) continue;
    text.erase(from, at + 1 - from);
  }
}

void RedactUrlCredentials(json& document) { RedactAll(document); }

}  // namespace quorl
