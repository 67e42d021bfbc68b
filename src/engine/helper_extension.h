// The helper extension the engine loads into every context process: a
// service worker with the permissions CDP lacks per profile (chrome.proxy,
// chrome.privacy, chrome.browsingData). The engine writes its two files into
// the profile folder at each start and runs short scripts in its worker.
#pragma once

#include <string>

namespace cef_engine {

inline constexpr char kHelperWorkerFile[] = "engine_helper_worker.js";

// Writes (or refreshes) the extension under `profile_dir`; returns its folder,
// or "" when it cannot be written.
std::string WriteHelperExtension(const std::string& profile_dir);

}  // namespace cef_engine
