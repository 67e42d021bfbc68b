// What each profile's Chromium must do about the extensions at its next
// start, decided at the start of the browser process while no engine runs.
//
// Every workspace and account has its own Chromium profile folder
// ("Account-" + its id, in the user-data folder). Chromium keeps an
// extension's registered worker in each of them and serves its first code for
// ever, and it never sees an extension uninstalled, so it keeps a removed
// extension's storage. So the start compares, per profile folder, the
// extensions its Chromium was last handed (a fingerprint of each loaded
// folder: its manifest, which carries the version, and the worker it names,
// which carries the shim's hash) with the ones it gets now, and queues in the
// folder (engine/extension_refresh.h):
//   - a reload of every loaded extension whose fingerprint changed, or that
//     this profile has no record of;
//   - the forgetting of every extension the profile had that is no longer
//     installed, or that was removed since the last start (also when it was
//     installed again meanwhile: a removal wipes).
// The fingerprints are the program's own state, in "Extensions/profiles.json";
// the removals since the last start in "Extensions/removed.json".
//
// Main thread of the start (files only).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quorl {

struct LoadedExtension {
  std::string id;  // the id Chromium gives the folder
  std::string dir;  // the folder as on the "load-extension" list
};

// The fingerprint of a loaded folder: a hash of its "manifest.json" and of
// the service worker file it names; "" when the manifest cannot be read.
std::string ExtensionFolderFingerprint(const std::filesystem::path& dir);

// Queues the refreshes of every profile folder of `userDataDir` (see above)
// and records the fingerprints. `installed` holds every installed id,
// disabled ones included (their data stays).
void QueueProfileExtensionRefreshes(const std::filesystem::path& userDataDir,
                                    const std::vector<LoadedExtension>& loaded,
                                    const std::set<std::string>& installed);

// Notes that `id` was removed, so its data goes at the next start even when
// it is installed again before then. `extensionsRoot` is the "Extensions"
// folder.
void RememberRemovedExtension(const std::filesystem::path& extensionsRoot, const std::string& id);

}  // namespace quorl
