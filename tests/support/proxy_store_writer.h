// Writes a proxy store (proxy.json) into a user-data folder before a proxy
// manager reads it, with the folder's own credential protection: tests set
// up nodes and global settings as a user's earlier session would have left
// them.
#pragma once

#include <filesystem>

#include "browser/proxy_records.h"

namespace test_support {

// false when the store could not be written.
bool WriteTestProxyStore(const std::filesystem::path& dataDir, const quorl::ProxyState& state);

// A node served by a plain HTTP proxy on 127.0.0.1.
quorl::ProxyNode LoopbackHttpNode(const std::string& id, int port, const std::string& user = "",
                                  const std::string& password = "");

}  // namespace test_support
