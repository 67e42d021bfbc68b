// Readers of share links, one line at a time: the URI forms of every node
// type, vmess links carrying base64 JSON, ss links in the SIP002 and the older
// whole-base64 form, and plain "host:port:user:password" lines (socks5). They
// read everything BuildShareLink writes. Pure apart from the calling thread's
// import skip counter; any thread.
//
// Each returns the finished node (FinalizeImportedNode has run), or no value:
// for a malformed link, an unknown scheme, or a kind that is not imported
// (counted as skipped: the skipped kinds, a hysteria link over another
// protocol than udp, an ss plugin that is not imported).
//
// The user part and the query values of a link are percent-decoded with '+'
// kept (they carry passwords, keys and paths, never form text); credentials
// that arrive base64-encoded are taken as decoded. Only the name (the
// fragment) and the ss plugin text read '+' as a blank.
#pragma once

#include <optional>
#include <string>

#include "browser/proxy_records.h"

namespace quorl {

std::optional<ProxyNode> ParseShareLink(const std::string& line, const std::string& subscription_id);
// `rest` is the text after "vmess://".
std::optional<ProxyNode> ParseVmessLink(const std::string& rest, const std::string& subscription_id);
// `rest` is the text after "ss://".
std::optional<ProxyNode> ParseShadowsocksLink(const std::string& rest, const std::string& subscription_id);
// Every other scheme; `scheme` is lower case, `rest` the text after "://".
std::optional<ProxyNode> ParseUriLink(const std::string& scheme, const std::string& rest,
                                      const std::string& subscription_id);

}  // namespace quorl
