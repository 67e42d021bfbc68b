/*
 * Builds the JSON texts that new-tab pages show and keeps them for reading from another thread.
 * BuildNewTabDocuments makes one text per workspace and one per account, each paired with its id,
 * but stores nothing itself. A text can be read through NewTabDataFor once SetNewTabData has filed
 * it under its id; both lock the same mutex.
 */
#include "browser/newtab_data.h"

#include <map>
#include <mutex>
#include <set>

#include "browser/i18n.h"
#include "browser/search_engines.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

struct NewTabStore {
  std::mutex mutex;
  std::map<std::string, std::string> documents;
};

// Created on first use and kept until the process ends: the IO thread may
// still read it while the program shuts down.
NewTabStore& Store() {
  static NewTabStore* store = new NewTabStore();
  return *store;
}

// An id that matches no known engine keeps the general search title.
std::string SearchName(const std::string& engineId) {
  std::string name = I18n::Translate("search.title");
  for (const SearchEngine& engine : SearchEngines()) {
    if (engineId == engine.id) name = I18n::SearchEngineName(engine.id, engine.label);
  }
  return name;
}

}  // namespace

void SetNewTabData(const std::string& dataId, std::string text) {
  NewTabStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.documents[dataId] = std::move(text);
}

std::string NewTabDataFor(const std::string& dataId) {
  NewTabStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  const auto found = store.documents.find(dataId);
  // Returns a copy made under the lock, so a later SetNewTabData cannot change it. An unknown id
  // gives an empty JSON object, which still parses.
  return found == store.documents.end() ? std::string("{}") : found->second;
}

// Bookmarks come first and history fills what is left, with one tile per host key. If two
// bookmarks and a history entry share a host, only the first bookmark gets a tile.
json NewTabShortcuts(const Workspace& model, const HistoryList& history,
                     const std::vector<std::string>& historyScopes) {
  json tiles = json::array();
  std::set<std::string> hosts;
  for (const Bookmark& bookmark : model.bookmarks) {
    if (tiles.size() >= kNewTabShortcutLimit) break;
    if (!hosts.insert(HostKeyForMatch(bookmark.url)).second) continue;
    tiles.push_back({{"favicon", bookmark.favicon_url}, {"title", bookmark.title}, {"url", bookmark.url}});
  }
  // The history limit applies before hosts are compared, so repeated hosts can leave fewer tiles
  // than the shortcut limit allows.
  for (const HistoryEntry* entry :
       HistoryStore::MostVisitedInScopes(history, historyScopes, kNewTabMostVisitedLimit)) {
    if (tiles.size() >= kNewTabShortcutLimit) break;
    const std::string key = HostKeyForMatch(entry->url);
    if (!hosts.insert(key).second) continue;
    tiles.push_back({{"favicon", ""}, {"title", entry->title.empty() ? key : entry->title}, {"url", entry->url}});
  }
  return tiles;
}

std::vector<std::pair<std::string, std::string>> BuildNewTabDocuments(
    const Workspace& model, const HistoryList& history, const json& localization,
    const std::function<std::vector<std::string>(const std::string& spaceId)>& scopesOf) {
  const Settings& settings = model.settings;
  // Holds what is the same for all documents; each workspace starts from its own copy.
  json common = {
      {"searchUrl", SearchUrlTemplate(settings.search_engine, settings.custom_search_url)},
      {"searchEngine", settings.search_engine},
      {"searchName", SearchName(settings.search_engine)},
      {"showShortcuts", settings.show_shortcuts},
      {"theme", settings.theme},
      {"appearance", settings.appearance},
      {"wallpaper", settings.wallpaper},
      {"localization", localization},
  };
  std::vector<std::pair<std::string, std::string>> documents;
  for (const Space& space : model.spaces) {
    json document = common;
    document["shortcuts"] = NewTabShortcuts(model, history, scopesOf(space.id));
    document["space"] = {{"name", space.name}, {"color", space.color}, {"icon", space.icon}};
    documents.emplace_back(space.id, JsonDump(document));
    for (const Folder* account : model.AccountsInSpace(space.id)) {
      // Replaces just the "space" part after the workspace's text has been dumped, so an account's
      // page shows the same shortcuts as its workspace.
      document["space"] = {{"account", true},
                           {"color", account->color},
                           {"icon", ""},
                           {"name", account->name},
                           {"spaceName", space.name}};
      documents.emplace_back(account->id, JsonDump(document));
    }
  }
  return documents;
}

}  // namespace quorl
