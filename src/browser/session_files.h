// Writes of the session files (workspace.json, history.json). They are made
// from the file thread (the debounced saves) and, at close, from the UI
// thread, and both go through "<name>.tmp": writes of one file take turns,
// and a snapshot older than the one already written is dropped, so neither
// a torn temporary file nor an older session can land last.
//
// NextSessionSnapshot on the UI thread, when the content is taken;
// WriteSessionFile on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorl {

// A number that orders the snapshots taken so far.
uint64_t NextSessionSnapshot();
// Writes `text` atomically unless a later snapshot of the same file is
// already written (true then too); false when the write failed.
bool WriteSessionFile(const std::filesystem::path& path, const std::string& text, uint64_t snapshot);

}  // namespace quorl
