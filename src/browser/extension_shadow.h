// The working copy of an extension folder registered in place. The engine
// loads an extension only as it finds it on disk, and an extension sees the
// browser's own tabs only through the shim patched into it; the user's
// folder must never be written to, so the engine loads a shadow copy inside
// the extensions root instead, refreshed from the folder at every start (a
// developer edits the folder and restarts). What the browser adds to the
// copy is kept across refreshes: the shim folder, the service-worker
// wrappers, and the manifest "key" that fixes the copy's id when the
// folder's own manifest has none.
//
// Synchronous file work; any thread (the start-up sequence, or an install's
// worker).
#pragma once

#include <filesystem>
#include <string>

#include "browser/extension_unzip.h"

namespace quorl {

enum class ShadowOutcome { kOk, kNoSource, kTooLarge, kWriteFailed };

// Makes `shadow` hold what `source` holds: files copied when their bytes
// differ, files and folders the source no longer has removed (except what
// the browser added, above). Symbolic links and ".git" folders are not
// copied. `key` (Base64, may be "") is written into the copy's manifest
// when the source's own manifest has no "key". A source past `limits`
// (entries, bytes) is refused before anything is written.
ShadowOutcome RefreshShadowCopy(const std::filesystem::path& source, const std::filesystem::path& shadow,
                                const std::string& key, const UnzipLimits& limits = {});

// The manifest "key" a shadow copy carries now; "" when it has none.
std::string ShadowKey(const std::filesystem::path& shadow);

}  // namespace quorl
