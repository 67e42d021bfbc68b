/*
 * Turns short literal records into workspace data, in memory or as a file on disk. The
 * single-record helpers feed MakeWorkspace, while WriteRestoredSession fills a document of its
 * own. Both hand their document to the Workspace constructor, so a test sees what that makes of
 * the records, not the raw input.
 */
#include "support/workspace_fixture.h"

#include <fstream>
#include <type_traits>

#include "browser/workspace_store.h"

namespace test_support {
namespace {

// Keeps the input order, so an expectation on the ids checks the order too.
template <class T>
std::vector<std::string> IdsOf(const std::vector<T>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    // The branch not taken is dropped at compile time; with a plain if, item->id would not compile
    // for elements held by value.
    if constexpr (std::is_pointer_v<T>) {
      ids.push_back(item->id);
    } else {
      ids.push_back(item.id);
    }
  }
  return ids;
}

}  // namespace

// `spaces` must not be empty, since its first entry becomes the active one. A space without tabs
// gets no active tab here.
void WriteRestoredSession(const std::filesystem::path& data_dir, const SpacesWithTabs& spaces,
                          const std::function<std::string(const std::string& path)>& url) {
  quorl::WorkspaceDocument document;
  for (const auto& [space_id, tabs] : spaces) {
    quorl::Space space;
    space.id = space_id;
    space.name = space_id;
    space.color = "#6E7BF2";
    for (const auto& [tab_id, path] : tabs) {
      quorl::Tab tab;
      tab.id = tab_id;
      tab.space_id = space_id;
      tab.url = url(path);
      document.tabs.push_back(tab);
    }
    if (!tabs.empty()) space.active_tab_id = tabs.front().first;
    document.spaces.push_back(space);
  }
  document.active_space_id = spaces.front().first;
  document.settings.startup = "restore";
  document.settings.onboarded = true;
  std::filesystem::create_directories(data_dir);
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the function returns.
  std::ofstream(data_dir / "workspace.json") << quorl::WorkspaceToJson(quorl::Workspace(std::move(document)));
}

quorl::Space MakeSpace(const std::string& id, const std::string& proxy) {
  quorl::Space space;
  space.id = id;
  space.name = "Space " + id;
  space.color = "#112233";
  space.proxy = proxy;
  return space;
}

quorl::Folder MakeGroup(const std::string& id, const std::string& space_id,
                        const std::string& parent_id, const std::string& proxy) {
  return quorl::Folder{id, space_id, "Group " + id, false, false, "", parent_id, proxy};
}

quorl::Folder MakeAccount(const std::string& id, const std::string& space_id,
                          const std::string& parent_id, const std::string& proxy) {
  // The values go by position: the second bool is what sets an account apart from a group, and the
  // parent follows the colour.
  return quorl::Folder{id, space_id, "Account " + id, false, true, "#E36397", parent_id, proxy};
}

quorl::Tab MakeTab(const std::string& id, const std::string& space_id, const std::string& folder_id,
                   bool pinned) {
  return quorl::Tab{id, space_id, folder_id, "https://" + id + ".test/", "", "", pinned};
}

quorl::Workspace MakeWorkspace(std::vector<quorl::Space> spaces, std::vector<quorl::Folder> folders,
                               std::vector<quorl::Tab> tabs) {
  quorl::WorkspaceDocument document;
  // Must be read before the move below empties the parameter; without spaces the active id keeps
  // its default.
  if (!spaces.empty()) document.active_space_id = spaces.front().id;
  document.spaces = std::move(spaces);
  document.folders = std::move(folders);
  document.tabs = std::move(tabs);
  return quorl::Workspace(std::move(document));
}

std::vector<std::string> Ids(const std::vector<const quorl::Tab*>& tabs) { return IdsOf(tabs); }
std::vector<std::string> Ids(const std::vector<const quorl::Folder*>& folders) { return IdsOf(folders); }
std::vector<std::string> Ids(const std::vector<quorl::Space>& spaces) { return IdsOf(spaces); }
std::vector<std::string> Ids(const std::vector<quorl::Folder>& folders) { return IdsOf(folders); }
std::vector<std::string> Ids(const std::vector<quorl::Tab>& tabs) { return IdsOf(tabs); }

}  // namespace test_support
