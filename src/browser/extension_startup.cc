#include "browser/extension_startup.h"

#include <set>
#include <system_error>

#include "browser/extension_profile_refresh.h"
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
  const bool ownList = !folders.empty() && commandLine && !commandLine->HasSwitch("load-extension");
  // What each profile's Chromium must forget or load anew at its next start.
  std::vector<LoadedExtension> loaded;
  std::set<std::string> installed;
  const std::string list = "," + folders + ",";
  for (const ExtensionRecord& record : registry.records()) {
    installed.insert(record.id);
    const std::string dir = registry.LoadedDir(record).string();
    if (ownList && record.enabled && list.find("," + dir + ",") != std::string::npos) loaded.push_back({record.id, dir});
  }
  QueueProfileExtensionRefreshes(userDataDir, loaded, installed);
  if (!ownList) return "";
  commandLine->AppendSwitchWithValue("load-extension", folders);
  // Chromium lets a folder it loads read file URLs unless the profile says
  // otherwise: the engine writes each one's access from the registry.
  commandLine->AppendSwitchWithValue(cef_engine::kExtensionFileAccessSwitch, registry.FileAccessArg());
  return folders;
}

}  // namespace quorl
