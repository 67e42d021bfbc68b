// The library commands: bookmarks (toggle on the active tab, add, remove,
// rename) and history (search and removal). History entries carry the id of
// the cookie jar the visiting tab used (its account, else its workspace), so
// a workspace's history is its own entries and its accounts' together.
// UI thread only.
#include <ctime>

#include "browser/browser_controller.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

void BrowserController::ToggleBookmark() {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(model.ActiveTabId());
  if (!tab || tab->url.size() <= 3 || tab->url.rfind("http", 0) != 0) return;
  if (const Bookmark* bookmark = model.FindBookmarkByUrl(tab->url)) {
    if (!model.RemoveBookmark(bookmark->id)) return;
  } else {
    model.AddBookmark(tab->url, tab->title, tab->favicon_url, NowSeconds());
  }
  ScheduleSave();
  PushState();
}

std::string BrowserController::AddBookmark(const std::string& url, const std::string& title,
                                           const std::string& faviconUrl) {
  CEF_REQUIRE_UI_THREAD();
  const std::string id = model.AddBookmark(url, title, faviconUrl, NowSeconds());
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::RemoveBookmark(const std::string& bookmarkId) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.RemoveBookmark(bookmarkId)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::RenameBookmark(const std::string& bookmarkId, const std::string& title) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.RenameBookmark(bookmarkId, title)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::RemoveHistory(const std::string& url, const std::string& scopeId) {
  CEF_REQUIRE_UI_THREAD();
  HistoryStore::Remove(history, url, scopeId);
  ScheduleHistorySave();
  PushState();
}

std::vector<std::string> BrowserController::HistoryScopesOf(const std::string& id) const {
  CEF_REQUIRE_UI_THREAD();
  if (id.empty()) return {};
  std::vector<std::string> scopes{id};
  if (model.FindSpace(id)) {
    for (const Folder* account : model.AccountsInSpace(id)) scopes.push_back(account->id);
  }
  return scopes;
}

std::vector<HistoryEntry> BrowserController::SearchHistory(const std::string& query, size_t limit,
                                                           const std::string& scopeId) const {
  CEF_REQUIRE_UI_THREAD();
  std::vector<HistoryEntry> found;
  for (const HistoryEntry* entry : HistoryStore::SearchScopes(history, query, limit, HistoryScopesOf(scopeId))) {
    found.push_back(*entry);
  }
  return found;
}

}  // namespace quorl
