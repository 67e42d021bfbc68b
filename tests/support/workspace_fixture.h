// Small helpers for tests of the workspace model: build a normalised model
// from records written inline, and turn query results into id lists that
// read well in expectations.
#pragma once

#include <string>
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

std::vector<std::string> Ids(const std::vector<const quorl::Tab*>& tabs);
std::vector<std::string> Ids(const std::vector<const quorl::Folder*>& folders);
std::vector<std::string> Ids(const std::vector<quorl::Space>& spaces);
std::vector<std::string> Ids(const std::vector<quorl::Folder>& folders);
std::vector<std::string> Ids(const std::vector<quorl::Tab>& tabs);

}  // namespace test_support
