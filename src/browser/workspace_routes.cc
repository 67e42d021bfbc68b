// Where a position in the folder tree gets its proxy rule, its cookie jar
// (session id) and its browser profile (network-context id).
#include "browser/workspace_model.h"

namespace quorl {

// The nearest non-empty rule wins, walking from the folder up through its parents, then the space,
// then the global rule. A group without a rule inside an account with rule R yields R, kind
// "account", inherited true.
ProxyRoute Workspace::ResolveProxyRoute(const std::string& space_id, const std::string& folder_id,
                                        const std::string& global_rule) const {
  // A chain without a cycle visits at most folders.size() folders, so this bound only stops a loop
  // in parent_id; the walk then falls through to the space.
  const size_t bound = folders.size() + 1;
  bool passed_folder = false;
  const Folder* at = folder_id.empty() ? nullptr : FindFolder(folder_id);
  for (size_t visited = 0; at && visited < bound; ++visited) {
    if (!at->proxy.empty()) {
      return ProxyRoute{at->proxy, at->isolated ? "account" : "folder", at->id, at->name,
                        passed_folder};
    }
    passed_folder = true;
    at = at->parent_id.empty() ? nullptr : FindFolder(at->parent_id);
  }
  const Space* space = FindSpace(space_id);
  if (space && !space->proxy.empty()) {
    // A space's rule is its own only when no folder was asked for; a folder id that matches
    // nothing still counts as inherited.
    return ProxyRoute{space->proxy, "space", space->id, space->name, !folder_id.empty()};
  }
  return ProxyRoute{global_rule.empty() ? "direct" : global_rule, "global", "", "", true};
}

std::string Workspace::SessionIdFor(const std::string& space_id,
                                    const std::string& folder_id) const {
  std::string account = EnclosingAccountId(folder_id);
  return account.empty() ? space_id : account;
}

std::string Workspace::SessionIdForTab(const Tab& tab) const {
  return SessionIdFor(tab.space_id, tab.folder_id);
}

std::string Workspace::SessionIdForTabId(const std::string& tab_id) const {
  const Tab* tab = FindTab(tab_id);
  // An unknown tab gives an empty id, not the space's.
  return tab ? SessionIdForTab(*tab) : std::string();
}

std::string Workspace::NetworkContextIdFor(const std::string& space_id,
                                           const std::string& folder_id) const {
  const size_t bound = folders.size() + 1;
  const Folder* at = folder_id.empty() ? nullptr : FindFolder(folder_id);
  for (size_t visited = 0; at && visited < bound; ++visited) {
    // Stops at a proxied group as well as at an account, so such a group inside an account has its
    // own network context while its session can still be the account's. NetworkContextIds must
    // keep this same condition, or ids returned here would be absent from its list.
    if (at->isolated || !at->proxy.empty()) return at->id;
    at = at->parent_id.empty() ? nullptr : FindFolder(at->parent_id);
  }
  return space_id;
}

std::string Workspace::NetworkContextIdForTab(const Tab& tab) const {
  return NetworkContextIdFor(tab.space_id, tab.folder_id);
}

std::string Workspace::NetworkContextIdForTabId(const std::string& tab_id) const {
  const Tab* tab = FindTab(tab_id);
  return tab ? NetworkContextIdForTab(*tab) : std::string();
}

std::vector<std::string> Workspace::SessionIds() const {
  std::vector<std::string> ids;
  for (const Space& space : spaces) ids.push_back(space.id);
  for (const Folder& folder : folders) {
    // A group with its own proxy is left out here: it adds a network context but no cookie jar.
    if (folder.isolated) ids.push_back(folder.id);
  }
  return ids;
}

std::vector<std::string> Workspace::NetworkContextIds() const {
  std::vector<std::string> ids;
  for (const Space& space : spaces) ids.push_back(space.id);
  for (const Folder& folder : folders) {
    if (folder.isolated || !folder.proxy.empty()) ids.push_back(folder.id);
  }
  return ids;
}

bool Workspace::IsSpaceOrAccountId(const std::string& id) const {
  if (FindSpace(id)) return true;
  const Folder* folder = FindFolder(id);
  // False for a plain group, even one with a proxy rule, and for an unknown id.
  return folder && folder->isolated;
}

}  // namespace quorl
