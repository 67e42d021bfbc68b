#include "browser/mcp_stdio_bridge.h"

#include <iostream>
#include <string>

#include "browser/app_paths.h"
#include "browser/json_util.h"

namespace quorl {
namespace {

void Answer(const json& message) {
  std::cout << JsonDump(message) << "\n";
  std::cout.flush();
}

}  // namespace

int RunMcpStdioBridge() {
  InitAppPaths();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::optional<json> message = ParseJson(line);
    // Notifications (no "id") and anything that is not one object get no answer.
    if (!message || !message->is_object() || !message->contains("id")) continue;
    json reply = {{"jsonrpc", "2.0"}, {"id", (*message)["id"]}};
    if (JsonGetString(*message, "method", "") == "ping") {
      reply["result"] = json::object();
    } else {
      reply["error"] = {{"code", -32000}, {"message", "OmbrixBrowser is not running or MCP server is disabled"}};
    }
    Answer(reply);
  }
  return 0;
}

}  // namespace quorl
