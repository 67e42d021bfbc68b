// Reads the proxy list of a Clash YAML text. Not a YAML parser: a line reader
// for the subset proxy lists are written in — block items under a top-level
// "proxies:" key (own keys two columns right of the dash, one level of nested
// maps such as ws-opts, a "headers" map below one, block lists of scalars)
// and one-line flow maps ("- {name: a, type: ss, ...}"), which are also read
// outside the proxies section. Everything else in the document is ignored.
// Pure apart from the calling thread's import skip counter; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/proxy_records.h"

namespace quorl {

// One proxy entry: lower-cased keys, nested block keys joined with '.'
// ("ws-opts.headers.host"), a block list as one comma-joined value, and a flow
// map or list that stands as a value kept as raw text.
using ClashProxyMap = std::map<std::string, std::string>;

// The nodes of the text, in item order.
std::vector<ProxyNode> ParseClashYaml(const std::string& text, const std::string& subscription_id);

// The finished node of one entry, or no value (entries of kinds that are not
// imported are counted as skipped when they name a server).
std::optional<ProxyNode> NodeFromClashProxy(const ClashProxyMap& proxy, const std::string& subscription_id);

// One flow map "{k: v, k2: 'v2', nested: {a: b}}": top-level members only,
// nested flow values kept as raw text.
ClashProxyMap ParseFlowMap(const std::string& text);

}  // namespace quorl
