#include "browser/mcp_settings.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "browser/text_util.h"
#include "browser/update_manager.h"
#include "platform/json_numbers.h"

namespace quorl {

bool IsValidMcpPort(int port) { return port >= 1025 && port <= 65534; }

bool IsValidMcpToken(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;

}

McpSettings LoadMcpSettings(const std::filesystem::path& config_path, const char* env_port) {
  McpSettings settings;
  if (env_port) {
    const int port = std::atoi(env_port);
    if (IsValidMcpPort(port)) settings.configuredPort = port;
  }
  const json file = ReadJsonFile(config_path);
  if (file.is_object()) {
    settings.enabled = JsonGetBool(file, "enabled", false);
    settings.token = JsonGetString(file, "token", "");
    int candidate = settings.configuredPort;
    for (const char* key : {"port", "configuredPort"}) {
      const auto it = file.find(key);
      if (it == file.end() || !it->is_number()) continue;
      // Truncated toward zero; a value beyond int saturates and is invalid.
      candidate = platform::JsonNumberAs<int>(*it, -1);
    }
    if (IsValidMcpPort(candidate) && !env_port) settings.configuredPort = candidate;
  }
  if (!IsValidMcpToken(settings.token)) settings.token = SecureRandomHex(32);
  return settings;
}

json McpSettingsDocument(const McpSettings& settings, int port, bool running) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  return json{{"configuredPort", settings.configuredPort},
              {"enabled", settings.enabled},
              {"executablePath", GetExePath().string()},
              {"host", "127.0.0.1"},
              {"httpUrl", base + "/mcp"},
              {"pid", static_cast<int>(::getpid())},
              {"port", port},
              {"running", running},
              {"sseUrl", base + "/sse"},
              {"token", settings.token},
              {"version", kAppVersion}};
}

bool SaveMcpSettings(const std::filesystem::path& config_path, const json& document) {
  return WriteFileAtomic(config_path, JsonDump(document, 2), FileAccess::kOwnerOnly);
}

}  // namespace quorl
