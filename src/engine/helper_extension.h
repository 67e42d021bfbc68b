// The helper extension the engine loads into a context process that needs
// it: a service worker with the permissions CDP lacks per profile
// (chrome.proxy, chrome.privacy, chrome.tabs zoom). The engine writes its two
// files into the profile folder at each start, loads it at the start or later
// over the DevTools pipe, and runs short scripts in its worker. Its worker
// is known by its extension id, which no other extension can take: a worker
// file of the same name in another extension is that extension's.
#pragma once

#include <string>

namespace cef_engine {

inline constexpr char kHelperWorkerFile[] = "engine_helper_worker.js";

// Writes (or refreshes) the extension under `profile_dir`; returns its folder,
// or "" when it cannot be written.
std::string WriteHelperExtension(const std::string& profile_dir);

// The id Chromium gives the helper loaded from `helper_dir` (an unpacked
// extension without a key: the SHA-256 of its canonical path, 32 letters
// 'a' to 'p'); "" when the folder does not exist.
std::string HelperExtensionId(const std::string& helper_dir);

}  // namespace cef_engine
