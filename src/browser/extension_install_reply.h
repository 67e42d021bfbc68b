// What the install flows hand the UI: the install reply built from an
// ExtensionsManager::Result, and the test for a package path the UI offers
// to install. Pure; any thread.
#pragma once

#include <string>

#include "browser/extensions_manager.h"
#include "browser/json_util.h"

namespace quorl {

// {"code", "message", "name", "ok", "params": {"name"}} of one install.
json ExtensionReplyJson(const ExtensionsManager::Result& result);

// The path's last component ends in ".crx", in any letter case.
bool HasCrxExtension(const std::string& path);

}  // namespace quorl
