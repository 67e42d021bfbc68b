#include "browser/proxy_records.h"

namespace quorl {

const std::vector<std::string>& SupportedProxyTypes() {
  static const std::vector<std::string>* types = new std::vector<std::string>{
      "ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5", "http", "https"};
  return *types;
}

bool IsSupportedProxyType(const std::string& type) {
  for (const std::string& known : SupportedProxyTypes()) {
    if (type == known) return true;
  }
  return false;
}

}  // namespace quorl
