// The MCP server's settings and their file, mcp.json in the user-data folder:
// whether the server is enabled, the configured port and the bearer token,
// together with discovery data for local clients (URLs, pid, executable).
// The file holds the token, so it is written owner-only (0600). A missing
// file gives the defaults and a new token; so does one that cannot be read or
// holds something else (not JSON, not an object, a setting of the wrong
// type), which is first kept aside (kept_store_file.h), so the user's port
// and token are not lost with it.
// Pure functions and file access; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "browser/json_util.h"

namespace quorl {

inline constexpr int kDefaultMcpPort = 19527;
inline constexpr char kMcpPortEnv[] = "QUORL_MCP_PORT";

struct McpSettings {
  bool enabled = false;
  int configuredPort = kDefaultMcpPort;
  std::string token;  // 64 hexadecimal digits once loaded
  // mcp.json was there but not taken: where it was kept aside, or empty
  // when it could not be and must not be written this session.
  bool fileSpoiled = false;
  std::filesystem::path keptAs;
};

// 1025..65534.
bool IsValidMcpPort(int port);
// Exactly 64 hexadecimal digits (either case).
bool IsValidMcpToken(const std::string& token);

// Settings from `config_path` and `env_port` (the environment variable's
// value, or null when unset). A set variable overrides the file's port even
// when its own value is invalid; a stored token that is not 64 hexadecimal
// digits is replaced by a new one. A file not taken is kept aside first.
McpSettings LoadMcpSettings(const std::filesystem::path& config_path, const char* env_port);

// The mcp.json document for `settings`, announcing `port` and `running`.
json McpSettingsDocument(const McpSettings& settings, int port, bool running);
// Writes the document pretty-printed, owner-only. false on failure.
bool SaveMcpSettings(const std::filesystem::path& config_path, const json& document);

}  // namespace quorl
