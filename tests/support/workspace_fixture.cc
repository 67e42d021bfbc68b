#include "support/workspace_fixture.h"

#include <type_traits>

namespace test_support {
namespace {

template <class T>
std::vector<std::string> IdsOf(const std::vector<T>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    if constexpr (std::is_pointer_v<T>) {
      ids.push_back(item->id);
    } else {
      ids.push_back(item.id);
    }
  }
  return ids;
}

}  // namespace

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
  return quorl::Folder{id, space_id, "Account " + id, false, true, "#E36397", parent_id, proxy};
}

quorl::Tab MakeTab(const std::string& id, const std::string& space_id, const std::string& folder_id,
                   bool pinned) {
  return quorl::Tab{id, space_id, folder_id, "https://" + id + ".test/", "", "", pinned};
}

quorl::Workspace MakeWorkspace(std::vector<quorl::Space> spaces, std::vector<quorl::Folder> folders,
                               std::vector<quorl::Tab> tabs) {
  quorl::WorkspaceDocument document;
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
