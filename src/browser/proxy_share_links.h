// Share links: the one-line text form of a proxy node that users copy between
// proxy programs ("vmess://", "ss://", "vless://", "trojan://",
// "hysteria2://", "hysteria://", "anytls://", "tuic://", "socks5://",
// "http://", "https://"). BuildShareLink writes them with a fixed parameter
// order and percent-encoding; the readers of the same forms are in
// proxy_link_readers.h. Pure; any thread.
#pragma once

#include <string>

#include "browser/text_util.h"

#include "browser/proxy_records.h"

namespace quorl {

// The share link of a node; never empty. A type outside the eleven gives a
// "socks5://" link.
std::string BuildShareLink(const ProxyNode& node);

// "host:port", with an IPv6 address (any server holding ':') in brackets, as
// URLs and proxy settings need it.
std::string FormatHostPort(const std::string& server, int port);

// Appends "&" + param, or only param while the query is empty.
void AppendQueryParam(std::string& query, const std::string& param);

}  // namespace quorl
