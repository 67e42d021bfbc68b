// The new-tab page's data: one JSON document per workspace and per account
// folder, built on the UI thread from the model, the history and the
// localisation state, and kept as text in one process-wide store that the
// new-tab scheme handlers (newtab_scheme.h) read on the IO thread.
//
// The document a page receives as `window.__QUORL_NEWTAB__` (compact JSON,
// keys sorted, UTF-8 unescaped):
//   {
//     "space":        {"name", "color", "icon"} of the workspace, or for an
//                     account {"account": true, "color": the folder's colour,
//                     "icon": "", "name": the folder's name,
//                     "spaceName": its workspace's name},
//     "searchUrl":    the search template in force, "%s" stands for the query,
//     "searchEngine": the search_engine setting ("bing", ..., "custom"),
//     "searchName":   the engine's display name,
//     "shortcuts":    up to 8 tiles [{"favicon", "title", "url"}]: bookmarks
//                     first, then the most visited sites of the workspace,
//                     one tile per host (a leading "www." ignored),
//     "showShortcuts", "theme", "appearance", "wallpaper": the settings,
//     "localization": the whole localisation state (messages included)
//   }
// A page may define `window.quorlNewTabLocale(state)`; it is called with a
// new localisation state when the interface language changes.
//
// The store: data id (workspace or account id) -> document text, one mutex.
// Entries are replaced on every rebuild and never removed.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browser/history_store.h"
#include "browser/json_util.h"
#include "browser/workspace_model.h"

namespace quorl {

inline constexpr size_t kNewTabShortcutLimit = 8;
inline constexpr size_t kNewTabMostVisitedLimit = 16;

// Replaces the stored document of `dataId`. Any thread.
void SetNewTabData(const std::string& dataId, std::string text);
// The stored document of `dataId`, "{}" when none was stored. Any thread.
std::string NewTabDataFor(const std::string& dataId);

// Up to 8 tiles for a workspace: bookmarks, then the most visited sites of
// `historyScopes`, without repeating a host.
json NewTabShortcuts(const Workspace& model, const HistoryList& history,
                     const std::vector<std::string>& historyScopes);
// Every workspace's document, each followed by its accounts' documents, as
// (data id, compact text) pairs in model order. `localization` is the
// snapshot every document carries; `scopesOf` gives the history scopes of a
// workspace id.
std::vector<std::pair<std::string, std::string>> BuildNewTabDocuments(
    const Workspace& model, const HistoryList& history, const json& localization,
    const std::function<std::vector<std::string>(const std::string& spaceId)>& scopesOf);

}  // namespace quorl
