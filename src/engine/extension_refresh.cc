/*
 * Keeps a per-profile queue of extension ids to forget and extensions to reload, stored as one
 * JSON file, and deletes an extension's storage folders. Queuing reads the stored lists, merges
 * the new entries and writes the whole file back, and clearing removes the file. Ids are checked
 * both when read and when written, so a damaged entry is dropped without losing the others.
 */
#include "engine/extension_refresh.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/json_reader.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

constexpr char kQueueFile[] = "Extension Refresh.json";
// Chromium's profile inside the user-data folder.
constexpr char kProfileFolder[] = "Default";

std::filesystem::path QueueFile(const std::filesystem::path& profile_dir) { return profile_dir / kQueueFile; }

}  // namespace

bool IsExtensionIdText(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// An absent file, or text that does not yield a JSON object, gives an empty queue. Each list is
// read on its own, so a malformed "forget" does not hide "reload".
ExtensionRefresh QueuedExtensionRefresh(const std::filesystem::path& profile_dir) {
  ExtensionRefresh refresh;
  std::ifstream in(QueueFile(profile_dir), std::ios::binary);
  if (!in) return refresh;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json document = platform::ParseJsonText(text);
  if (!document.is_object()) return refresh;
  if (auto forget = document.find("forget"); forget != document.end() && forget->is_array()) {
    for (const json& id : *forget) {
      if (id.is_string() && IsExtensionIdText(id.get<std::string>())) refresh.forget.push_back(id.get<std::string>());
    }
  }
  if (auto reload = document.find("reload"); reload != document.end() && reload->is_array()) {
    for (const json& entry : *reload) {
      // The order matters: indexing a const object by a missing key is undefined, and get would
      // throw on a value that is not a string.
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("path") ||
          !entry["path"].is_string()) {
        continue;
      }
      ExtensionRefresh::Reload item{entry["id"].get<std::string>(), entry["path"].get<std::string>()};
      if (IsExtensionIdText(item.id) && !item.path.empty()) refresh.reload.push_back(std::move(item));
    }
  }
  return refresh;
}

// Invalid entries are skipped without affecting the result. Two callers merging at once could each
// read the same old queue, and the later write would then drop the other's entries.
bool QueueExtensionRefresh(const std::filesystem::path& profile_dir, const ExtensionRefresh& refresh) {
  if (refresh.empty()) return true;
  ExtensionRefresh queued = QueuedExtensionRefresh(profile_dir);
  for (const std::string& id : refresh.forget) {
    if (IsExtensionIdText(id) && std::find(queued.forget.begin(), queued.forget.end(), id) == queued.forget.end()) {
      queued.forget.push_back(id);
    }
  }
  for (const ExtensionRefresh::Reload& item : refresh.reload) {
    if (!IsExtensionIdText(item.id) || item.path.empty()) continue;
    // The newest path for an id wins and moves to the end: a queue of A at /x and B at /y, given A
    // at /z, becomes B at /y, A at /z.
    std::erase_if(queued.reload, [&](const ExtensionRefresh::Reload& old) { return old.id == item.id; });
    queued.reload.push_back(item);
  }
  json document = {{"forget", queued.forget}, {"reload", json::array()}};
  for (const ExtensionRefresh::Reload& item : queued.reload) {
    document["reload"].push_back({{"id", item.id}, {"path", item.path}});
  }
  return platform::WriteFileAtomic(QueueFile(profile_dir), document.dump(2) + "\n");
}

void ClearQueuedExtensionRefresh(const std::filesystem::path& profile_dir) {
  std::error_code ec;
  std::filesystem::remove(QueueFile(profile_dir), ec);
}

void DeleteExtensionStorageFolders(const std::filesystem::path& profile_dir, const std::string& extension_id) {
  // The id becomes a path component below. An empty one would make the first path the whole "Local
  // Extension Settings" folder, and remove_all would delete every extension's data there.
  if (!IsExtensionIdText(extension_id)) return;
  const std::filesystem::path profile = profile_dir / kProfileFolder;
  const std::string origin_folder = "chrome-extension_" + extension_id + "_0";
  for (const std::filesystem::path& folder :
       {profile / "Local Extension Settings" / extension_id, profile / "Sync Extension Settings" / extension_id,
        profile / "Managed Extension Settings" / extension_id, profile / "DNR Extension Rules" / extension_id,
        profile / "Storage" / "ext" / extension_id,
        profile / "IndexedDB" / (origin_folder + ".indexeddb.leveldb"),
        profile / "IndexedDB" / (origin_folder + ".indexeddb.blob")}) {
    // A folder that does not exist is no error for remove_all, and a failure on one folder does
    // not keep the rest from being tried.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

}  // namespace cef_engine
