#include "browser/extension_profile_refresh.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "browser/extension_shim.h"
#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/space_profiles.h"
#include "engine/cef_log.h"
#include "engine/extension_refresh.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kProfilesFile[] = "profiles.json";
constexpr char kRemovedFile[] = "removed.json";

std::set<std::string> ReadRemoved(const fs::path& extensionsRoot) {
  std::set<std::string> removed;
  // Held here: a range over a member of the temporary that ReadJsonFile
  // returns would outlive it.
  const json document = ReadJsonFile(extensionsRoot / kRemovedFile);
  for (const json& id : JsonGetArray(document, "removed")) {
    if (id.is_string() && cef_engine::IsExtensionIdText(id.get<std::string>())) removed.insert(id.get<std::string>());
  }
  return removed;
}

}  // namespace

std::string ExtensionFolderFingerprint(const fs::path& dir) {
  const std::optional<std::string> manifestText = ReadFile(dir / "manifest.json");
  if (!manifestText) return "";
  std::string data = *manifestText;
  const std::optional<json> manifest = ParseJsonFileText(*manifestText);
  const std::string worker =
      StripLeadingSlashes(JsonGetString(JsonGetObject(manifest.value_or(json()), "background"), "service_worker", ""));
  if (!worker.empty() && IsSafeRelativePath(worker)) {
    data += '\0';
    data += ReadFile(dir / worker).value_or("");
  }
  // Two 32-bit hashes of different bytes: a change slipping past both is
  // out of reach of an edit.
  return HashHex8(data) + HashHex8(data + '\0');
}

void QueueProfileExtensionRefreshes(const fs::path& userDataDir, const std::vector<LoadedExtension>& loaded,
                                    const std::set<std::string>& installed) {
  const fs::path root = userDataDir / "Extensions";
  const std::set<std::string> removed = ReadRemoved(root);
  std::map<std::string, std::string> fingerprints;  // id -> fingerprint of what loads now
  for (const LoadedExtension& extension : loaded) fingerprints[extension.id] = ExtensionFolderFingerprint(extension.dir);

  const json known = ReadJsonFile(root / kProfilesFile);
  json profiles = json::object();
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(userDataDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kProfileFolderPrefix, 0) != 0 || !entry.is_directory(ec)) continue;
    const bool recorded = JsonGetObject(known, "profiles").contains(name);
    const json& had = JsonGetObject(JsonGetObject(known, "profiles"), name.c_str());
    cef_engine::ExtensionRefresh refresh;
    json now = json::object();
    // What the profile had and lost, and what was removed since.
    for (const auto& [id, fingerprint] : had.items()) {
      if (!installed.count(id) || removed.count(id)) refresh.forget.push_back(id);
      else if (!fingerprints.count(id) && fingerprint.is_string()) now[id] = fingerprint;  // disabled: kept as it was
    }
    for (const std::string& id : removed) {
      if (!had.contains(id) && std::find(refresh.forget.begin(), refresh.forget.end(), id) == refresh.forget.end()) {
        refresh.forget.push_back(id);
      }
    }
    // What changed since the profile last ran it. A profile without a record
    // predates them: whatever it registered may be stale.
    for (const LoadedExtension& extension : loaded) {
      const std::string& fingerprint = fingerprints[extension.id];
      const bool forgotten =
          std::find(refresh.forget.begin(), refresh.forget.end(), extension.id) != refresh.forget.end();
      if (!recorded || forgotten || JsonGetString(had, extension.id.c_str(), "") != fingerprint) {
        refresh.reload.push_back({extension.id, extension.dir});
      }
      now[extension.id] = fingerprint;
    }
    if (!cef_engine::QueueExtensionRefresh(entry.path(), refresh)) {
      LOG(WARNING) << "could not queue the extension refresh of " << entry.path();
      continue;  // unrecorded: asked again at the next start
    }
    profiles[name] = std::move(now);
  }
  if (!WriteFileAtomic(root / kProfilesFile, JsonDump(json{{"profiles", std::move(profiles)}, {"version", 1}}, 2))) {
    LOG(WARNING) << "could not write " << root / kProfilesFile;
    return;  // the removals are asked for again
  }
  if (!removed.empty()) fs::remove(root / kRemovedFile, ec);
}

void RememberRemovedExtension(const fs::path& extensionsRoot, const std::string& id) {
  std::set<std::string> removed = ReadRemoved(extensionsRoot);
  if (!cef_engine::IsExtensionIdText(id) || !removed.insert(id).second) return;
  if (!WriteFileAtomic(extensionsRoot / kRemovedFile, JsonDump(json{{"removed", removed}}, 2))) {
    LOG(WARNING) << "could not note the removal of extension " << id;
  }
}

}  // namespace quorl
