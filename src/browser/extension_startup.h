// The extension steps of browser-process start-up, run from
// BrowserApp::OnBeforeCommandLineProcessing before the engine initialises
// (the folders and the localisation state exist by then): load a short-lived
// registry (finding copies moved with the user-data folder), register the
// built-in extensions, refresh the copies of folders registered in place and
// patch every copy with the shim, give records the ids the engine will load
// them under, save when any of that changed a record, queue in every
// profile folder what its Chromium must forget or load anew
// (extension_profile_refresh.h), and hand the enabled folders to Chromium
// through "load-extension" unless the command line already carries that
// switch (a user's own list wins and is not merged), with each extension's
// file access for the engine beside them.
// Main thread only; failures only change which extensions get loaded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cef_base.h"

class CefCommandLine;

namespace quorl {

// `userDataDir` holds the "Extensions" root; `uiDir` the "extension-shim"
// sources and, beside it, the built-in extensions; `locales` are
// I18n::ExtensionLocaleCandidates. Returns the value the switch got, or ""
// when none was added.
std::string PrepareExtensionsAtStart(const std::filesystem::path& userDataDir, const std::filesystem::path& uiDir,
                                     const std::vector<std::string>& locales, CefRefPtr<CefCommandLine> commandLine);

}  // namespace quorl
