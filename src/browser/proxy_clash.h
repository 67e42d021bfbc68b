// Reads the proxy list of a Clash (or mihomo) YAML text with a real YAML
// parser (libyaml, through YamlTree), so documents are read as people write them: inline comments,
// quoted and escaped values, anchors, aliases and merge keys, flow maps over
// several lines, a dash on its own line. Each map under the top-level
// "proxies" key (or each map of a document that is a bare list) is flattened
// into a ClashProxyMap and turned into a node. A text that is not YAML as a
// whole still gives its "proxies" section, when that section parses alone,
// or else its one-line flow items ("- {name: a, type: ss, ...}").
// Pure apart from the calling thread's import skip counter; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/proxy_dns.h"
#include "browser/proxy_records.h"

namespace quorl {

// One proxy entry: lower-cased keys, nested map keys joined with '.'
// ("ws-opts.headers.host"), and a list of scalars as one comma-joined value
// ("alpn" -> "h2,http/1.1"). Lists of maps are left out.
using ClashProxyMap = std::map<std::string, std::string>;

// The nodes of the text, in item order; with `dns`, also the document's DNS
// section, read from the same parse.
std::vector<ProxyNode> ParseClashYaml(const std::string& text, const std::string& subscription_id,
                                     ClashDnsSection* dns = nullptr);

// The finished node of one entry, or no value (entries of kinds that are not
// imported are counted as skipped when they name a server).
std::optional<ProxyNode> NodeFromClashProxy(const ClashProxyMap& proxy, const std::string& subscription_id);

// The entry of one YAML flow or block map text ("{k: v, nested: {a: b}}"),
// flattened as above; empty when the text is not a YAML map.
ClashProxyMap ParseClashProxyMap(const std::string& text);

}  // namespace quorl
