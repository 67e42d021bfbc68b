// Writes of the session files (workspace.json, history.json), and what of
// the workspace is saved. They are made
// from the file thread (the debounced saves) and, at close, from the UI
// thread, and both go through "<name>.tmp": writes of one file take turns,
// and a snapshot older than the one already written is dropped, so neither
// a torn temporary file nor an older session can land last.
//
// NextSessionSnapshot and SavedWorkspace on the UI thread, when the content
// is taken; WriteSessionFile on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "browser/workspace_records.h"

namespace quorl {

// The workspace as it is saved. A tab without an address (a page a link or
// a script opened that has not shown one yet, or one that turned out to be a
// download) would come back as a blank tab that loads nothing: it is left
// out, and so is its place as its workspace's active tab.
WorkspaceDocument SavedWorkspace(const WorkspaceDocument& model);

// A number that orders the snapshots taken so far.
uint64_t NextSessionSnapshot();
// Writes `text` atomically unless a later snapshot of the same file is
// already written (true then too); false when the write failed.
bool WriteSessionFile(const std::filesystem::path& path, const std::string& text, uint64_t snapshot);

}  // namespace quorl
