#include "browser/extension_startup.h"

#include <system_error>

#include "browser/extension_registry.h"
#include "engine/cef_command_line.h"
#include "engine/extension_file_access.h"

namespace quorl {

std::string PrepareExtensionsAtStart(const std::filesystem::path& userDataDir, const std::filesystem::path& uiDir,
                                     const std::vector<std::string>& locales, CefRefPtr<CefCommandLine> commandLine) {
  ExtensionRegistry registry(userDataDir / "Extensions");
  registry.Load();
  bool changed = registry.RelocatedAtLoad();
  changed = registry.SyncBuiltins(BuiltinExtensionDirs(uiDir), locales) || changed;
  changed = registry.InjectShimIntoInstalled(uiDir / "extension-shim") || changed;
  changed = registry.ReconcileLoadedIds() || changed;
  if (changed) {
    std::error_code ec;
    std::filesystem::create_directories(registry.root(), ec);
    registry.Save();
  }
  const std::string folders = registry.LoadExtensionArg();
  if (folders.empty() || !commandLine || commandLine->HasSwitch("load-extension")) return "";
  commandLine->AppendSwitchWithValue("load-extension", folders);
  // Chromium lets a folder it loads read file URLs unless the profile says
  // otherwise: the engine writes each one's access from the registry.
  commandLine->AppendSwitchWithValue(cef_engine::kExtensionFileAccessSwitch, registry.FileAccessArg());
  return folders;
}

}  // namespace quorl
