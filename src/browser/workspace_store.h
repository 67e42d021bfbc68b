// workspace.json: the text form of the workspace document, its writer, its
// reader and the in-place upgrade of older layouts (version 1, with
// "accounts" in place of spaces, up to the current version 5).
//
// Pure transformations, any thread. The reader repairs nothing beyond types
// and the few settings rules it owns; the Workspace constructor normalises.
// Both directions stream: a workspace of ten thousand tabs is written on the
// UI thread at every save, so neither builds a whole JSON tree for the
// records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "browser/json_util.h"
#include "browser/workspace_records.h"

namespace quorl {

constexpr int kWorkspaceJsonVersion = 5;

// The file text: every member written, keys sorted, indent 2, non-ASCII kept,
// invalid UTF-8 replaced by U+FFFD, "version" 5, a final newline. The same
// bytes as dumping the equivalent JSON tree with JsonDump(tree, 2). Never
// fails.
std::string WorkspaceToJson(const WorkspaceDocument& document);

// No value when the text is not JSON, its top level is not an object, or a
// list or object of the root ("spaces", "folders", "tabs", "bookmarks",
// "pending_purge", "settings"; the first layout's "accounts") holds a value
// of another type: records read as none would be saved over. Any other
// content gives a document (wrong types inside read as defaults, a repeated
// member counts by its last occurrence).
std::optional<WorkspaceDocument> WorkspaceFromJson(std::string_view text);

// The same result as WorkspaceFromJson, by way of the whole parsed tree and
// MigrateWorkspaceJson. WorkspaceFromJson uses it for layouts older than
// version 2; the tests and the fuzz target hold the two readers equal.
std::optional<WorkspaceDocument> WorkspaceFromJsonTree(std::string_view text);

// Upgrades a parsed root object in place to version 5. A missing or
// non-numeric "version" counts as 1; a newer version is left unchanged.
void MigrateWorkspaceJson(json& root);

}  // namespace quorl
