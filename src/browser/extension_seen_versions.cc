/*
 * Keeps a two-level map, from extension id to context id to the version last started there, and
 * derives install or update details from it. The constructor fills the map from JSON, Arrive and
 * KeepOnly change it in memory, and Text turns it back into the JSON shape the constructor reads.
 * Nothing here writes the file, so a change outlives the process only once the caller has stored
 * Text().
 */
#include "browser/extension_seen_versions.h"

#include "browser/file_util.h"

namespace quorl {

ExtensionSeenVersions::ExtensionSeenVersions(std::filesystem::path file) : file_(std::move(file)) {
  const std::optional<std::string> text = ReadFile(file_);
  const std::optional<json> document = text ? ParseJson(*text) : std::nullopt;
  if (!document) return;
  for (const auto& [extensionId, contexts] : JsonGetObject(*document, "extensions").items()) {
    if (!contexts.is_object()) continue;
    for (const auto& [contextId, version] : contexts.items()) {
      if (version.is_string()) seen_[extensionId][contextId] = version.get<std::string>();
    }
  }
}

json ExtensionSeenVersions::Arrive(const std::string& contextId, const std::string& extensionId,
                                   const std::string& version) {
  auto& contexts = seen_[extensionId];
  auto known = contexts.find(contextId);
  // Stays null when the recorded version equals `version`.
  json details;
  if (known == contexts.end()) {
    details = {{"reason", "install"}};
  } else if (known->second != version) {
    // The old version must be taken before the assignment below replaces it: 1.0 recorded and 1.1
    // arriving gives previousVersion 1.0. Any difference counts, a lower version included.
    details = {{"reason", "update"}, {"previousVersion", known->second}};
  }
  contexts[contextId] = version;
  return details;
}

bool ExtensionSeenVersions::KeepOnly(const std::set<std::string>& installed) {
  return std::erase_if(seen_, [&](const auto& entry) { return !installed.count(entry.first); }) > 0;
}

std::string ExtensionSeenVersions::Text() const {
  json extensions = json::object();
  for (const auto& [extensionId, contexts] : seen_) {
    for (const auto& [contextId, version] : contexts) extensions[extensionId][contextId] = version;
  }
  return JsonDump(json{{"extensions", std::move(extensions)}, {"version", 1}}, 2);
}

}  // namespace quorl
