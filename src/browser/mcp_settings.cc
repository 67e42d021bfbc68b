/*
 * Reads the server's settings from disk, checks them, and builds and writes the document that
 * stores them again. Loading accepts or refuses the file as a whole by its members' types, then
 * checks the port's range and the token's form separately, so a bad value there costs only that
 * value. Saving takes a finished document, so the caller first merges the settings with the live
 * port and running state.
 */
#include "browser/mcp_settings.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "browser/kept_store_file.h"
#include "browser/text_util.h"
#include "browser/update_manager.h"
#include "platform/json_numbers.h"

namespace quorl {

bool IsValidMcpPort(int port) { return port >= 1025 && port <= 65534; }

bool IsValidMcpToken(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    // The cast matters: passing a negative char to isxdigit is undefined behaviour.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;

}

namespace {

// The settings' members, where present, must have their types: a file that
// says "enabled": "yes" was not written by this program and is not guessed.
bool TakesMcpFile(const json& file) {
  if (!file.is_object()) return false;
  const auto typed = [&](const char* key, bool (json::*check)() const noexcept) {
    const auto it = file.find(key);
    // An absent member passes, but one that is present as null fails its check and the whole file
    // is refused.
    return it == file.end() || ((*it).*check)();
  };
  return typed("enabled", &json::is_boolean) && typed("token", &json::is_string) &&
         typed("port", &json::is_number) && typed("configuredPort", &json::is_number);
}

}  // namespace

McpSettings LoadMcpSettings(const std::filesystem::path& config_path, const char* env_port) {
  McpSettings settings;
  if (env_port) {
    const int port = std::atoi(env_port);
    if (IsValidMcpPort(port)) settings.configuredPort = port;
  }
  json file;
  const StoreFileRead read = ReadStoreFile(
      config_path,
      [&](const std::string& text) {
        // Text that does not parse becomes a null value, which TakesMcpFile refuses because it is
        // not an object.
        file = ParseJsonFileText(text).value_or(json());
        return TakesMcpFile(file);
      },
      "starting with MCP off");
  settings.fileSpoiled = read.state == StoreFileRead::State::kKeptAside ||
                         read.state == StoreFileRead::State::kLeftInPlace;
  settings.keptAs = read.keptAs;
  if (read.state == StoreFileRead::State::kRead) {
    settings.enabled = JsonGetBool(file, "enabled", false);
    settings.token = JsonGetString(file, "token", "");
    int candidate = settings.configuredPort;
    // The later key wins: port 19530 with configuredPort 19527 gives 19527. The range is checked
    // only after the loop, so configuredPort 80 leaves the default rather than falling back to
    // 19530.
    for (const char* key : {"port", "configuredPort"}) {
      const auto it = file.find(key);
      if (it == file.end()) continue;
      // Truncated toward zero; a value beyond int saturates and is invalid.
      candidate = platform::JsonNumberAs<int>(*it, -1);
    }
    if (IsValidMcpPort(candidate) && !env_port) settings.configuredPort = candidate;
  }
  // A new token exists only in the returned settings until the caller saves them.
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
