/*
 * Prepares the workspace for saving and keeps file writes in snapshot order, comparing numbers per
 * path under one mutex.
 */
#include "browser/session_files.h"

#include <atomic>
#include <map>
#include <mutex>

#include "browser/file_util.h"

namespace quorl {
namespace {

std::atomic<uint64_t> g_snapshots{0};
std::mutex g_write_mutex;
std::map<std::filesystem::path, uint64_t>& Written() {
  // Never destroyed, so a write during process exit still finds the map.
  static auto* written = new std::map<std::filesystem::path, uint64_t>();
  return *written;
}

}  // namespace

uint64_t NextSessionSnapshot() { return ++g_snapshots; }

WorkspaceDocument SavedWorkspace(const WorkspaceDocument& model) {
  WorkspaceDocument saved = model;
  std::erase_if(saved.tabs, [](const Tab& tab) { return tab.url.empty(); });
  // Equal counts mean no tab was dropped, so no active tab id needs clearing.
  if (saved.tabs.size() == model.tabs.size()) return saved;
  for (const Tab& tab : model.tabs) {
    if (!tab.url.empty()) continue;
    for (Space& space : saved.spaces) {
      if (space.active_tab_id == tab.id) space.active_tab_id.clear();
    }
  }
  return saved;
}

bool WriteSessionFile(const std::filesystem::path& path, const std::string& text, uint64_t snapshot) {
  std::lock_guard<std::mutex> lock(g_write_mutex);
  uint64_t& written = Written()[path];
  // With 5 written, 4 is dropped as done, while 5 or 6 is written. A failed write leaves the
  // number unchanged.
  if (snapshot < written) return true;
  if (!WriteFileAtomic(path, text)) return false;
  written = snapshot;
  return true;
}

}  // namespace quorl
