// Small helpers for tests of the workspace model: build a normalised model
// from records written inline, turn query results into id lists that read
// well in expectations, and write the session a browser under test restores.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browser/workspace_model.h"

namespace test_support {

// A space with a valid colour and a name derived from its id.
quorl::Space MakeSpace(const std::string& id, const std::string& proxy = "");

// A tab group ("Group <id>", no colour) and an account ("Account <id>",
// palette colour 3).
quorl::Folder MakeGroup(const std::string& id, const std::string& space_id,
                        const std::string& parent_id = "", const std::string& proxy = "");
quorl::Folder MakeAccount(const std::string& id, const std::string& space_id,
                          const std::string& parent_id = "", const std::string& proxy = "");
// A tab at "https://<id>.test/".
quorl::Tab MakeTab(const std::string& id, const std::string& space_id,
                   const std::string& folder_id = "", bool pinned = false);

// The model of these records; the first space is active.
quorl::Workspace MakeWorkspace(std::vector<quorl::Space> spaces,
                               std::vector<quorl::Folder> folders = {},
                               std::vector<quorl::Tab> tabs = {});

// Workspaces by id, each with its tabs as (tab id, path) pairs.
using SpacesWithTabs = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// Writes workspace.json into `data_dir` for a browser that restores it at
// start: these workspaces, each showing its first tab, the first workspace
// active, onboarding done. `url` turns a tab's path into its address (a
// test's loopback server).
void WriteRestoredSession(const std::filesystem::path& data_dir, const SpacesWithTabs& spaces,
                          const std::function<std::string(const std::string& path)>& url);

std::vector<std::string> Ids(const std::vector<const quorl::Tab*>& tabs);
std::vector<std::string> Ids(const std::vector<const quorl::Folder*>& folders);
std::vector<std::string> Ids(const std::vector<quorl::Space>& spaces);
std::vector<std::string> Ids(const std::vector<quorl::Folder>& folders);
std::vector<std::string> Ids(const std::vector<quorl::Tab>& tabs);

}  // namespace test_support
