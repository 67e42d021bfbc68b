// Every share-link reader on arbitrary text: the dispatching reader on the
// line, and the scheme readers on it as the text after "://".
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "browser/proxy_link_readers.h"
#include "browser/proxy_share_links.h"

namespace {

void Check(const std::optional<quorl::ProxyNode>& node) {
  if (!node) return;
  if (node->server.empty() || node->port < 1 || node->port > 65535 || node->name.empty()) std::abort();
  // A node whose server is a host name or an address can be written and read
  // again. (Readers take other bytes as the server too; such a text is no
  // host, and its '@', '#' or brackets need not survive a link.)
  for (unsigned char c : node->server) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '%') return;
  }
  if (!quorl::ParseShareLink(quorl::BuildShareLink(*node), "")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(quorl::ParseShareLink(text, ""));
  Check(quorl::ParseVmessLink(text, ""));
  Check(quorl::ParseShadowsocksLink(text, ""));
  for (const char* scheme : {"vless", "trojan", "hy2", "hysteria", "anytls", "tuic", "socks", "https"}) {
    Check(quorl::ParseUriLink(scheme, text, ""));
  }
  return 0;
}
