// Reads one sing-box outbound object (as found in a configuration's
// "outbounds" array, a bare array, an object's "nodes" array, or alone) into a
// ProxyNode. Also takes objects that use proxy.json's own node keys where
// those agree with sing-box ("port", "cipher", "alter_id", a boolean "tls").
// Pure apart from the calling thread's import skip counter; any thread.
#pragma once

#include <optional>
#include <string>

#include "browser/json_util.h"
#include "browser/proxy_records.h"

namespace quorl {

// The finished node, or no value: for a value that is not an object, a type
// that is not imported (skipped kinds, "shadowtls" and an ss plugin that is
// not imported are counted as skipped; direct, selector and the like are not),
// or a missing server or port.
std::optional<ProxyNode> NodeFromOutbound(const json& outbound, const std::string& subscription_id);

}  // namespace quorl
