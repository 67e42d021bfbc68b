// ExtensionsManager: the long-lived extension registry of the running
// browser. Owned by the controller, made during its start-up over the
// "Extensions" folder of the user-data folder; it loads registry.json at once
// and calls the change callback after every change of the registry, so the
// controller can refresh the icons the UI pages show.
//
// It carries out every install while the browser runs: from a store (the
// package downloaded through a profile's request context,
// extension_store.h), from a CRX or ZIP file, from the unpacked copy the
// engine made of a store extension, and from a folder registered in place.
// Each install ends in one Result whose code is a message key for the UI.
// Installs change files and records only: the engine loads extensions at its
// start, so RestartNeeded() turns true.
//
// An install unpacks into a staging folder inside the root on the file
// thread (archives are checked against size limits before they unpack),
// checks the unpacked manifest there, and only then, on the UI thread, swaps
// it for an earlier install of the same folder name, whose copy is deleted
// last: a failed reinstall leaves the old copy whole. Every install carries
// a manifest key, so its id is fixed wherever the folder lies; an install
// whose id is another installed extension's is refused ("extensions.idTaken"):
// only the same extension from the same kind of package updates it. A
// signed package (a CRX, a store's) updates its id silently: its signature
// proves it. An unsigned package (a ZIP) only claims the key in its manifest,
// which anyone can copy, so it replaces the installed ZIP of that key only
// when a person agreed: the install parks it and answers
// "extensions.replaceAsk" with a token for AnswerReplace; where nobody can
// be asked it is refused ("extensions.replaceRefused"). The install code
// lives in extension_install.cc.
//
// A folder registered in place that was moved or deleted stays listed (its
// id and the data the engine keeps under it stay too) until the user points
// it at its new place (Relocate) or removes it.
//
// UI thread only. `done` callbacks run on the UI thread, once; they never
// run after the manager is gone (an install that ends later is dropped).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/crx_package.h"
#include "browser/extension_registry.h"
#include "browser/extension_unzip.h"
#include "engine/cef_request_context.h"
#include "platform/weak_ptr.h"

namespace quorl {

class ExtensionsManager {
 public:
  // The outcome of one install. `code` is a message key ("extensions.added",
  // "extensions.downloadFailed", ...); `message` its text with the name.
  struct Result {
    bool ok = false;
    std::string message;
    std::string name;   // the extension the package holds, when known
    std::string other;  // the installed extension it collided with
    std::string code;
    // A replacement waiting for the person's answer (AnswerReplace).
    std::string confirm;
  };
  using Done = std::function<void(const Result&)>;
  // Whether an install may ask the person in front of the screen before an
  // unsigned package replaces an installed extension.
  enum class Asking { kNobody, kPerson };

  ExtensionsManager(std::filesystem::path root, std::function<void()> onChanged);
  ExtensionsManager(const ExtensionsManager&) = delete;
  ExtensionsManager& operator=(const ExtensionsManager&) = delete;

  const ExtensionRegistry& registry() const { return registry_; }
  const std::vector<ExtensionRecord>& records() const { return registry_.records(); }

  // Re-reads each extension's localised name, description, popup and icon
  // for the current UI language; the change callback follows.
  void Relocalize();

  // Registry edits from the UI, saved at once; the change callback follows
  // a change. Removing, enabling or disabling needs a restart to reach the
  // engine (RestartNeeded); pinning does not. false for an unknown id (and
  // for removing a built-in). A removed copy is moved aside at once and
  // deleted on the file thread.
  bool Remove(const std::string& id);
  bool SetEnabled(const std::string& id, bool enabled);
  bool SetPinned(const std::string& id, bool pinned);
  // "Allow access to file URLs": the program's own checks follow at once,
  // the engine from the next start (a restart is then due).
  bool SetFileAccess(const std::string& id, bool allowed);
  bool RestartNeeded() const { return restartNeeded_; }

  // The id of the extension a store detail page shows, when it is not
  // installed yet; "" for any other address.
  std::string InstallableStoreId(const std::string& url) const;

  // Downloads the package of the extension that `idOrUrl` names (an id, or a
  // store address) from the stores in turn and installs it. The package
  // must be the extension asked for and carry the store's proof; a store
  // that fails, answers with anything but a package, or serves one without
  // the proof, hands over to the next. `done` is called once, later.
  void InstallFromStore(const std::string& idOrUrl, CefRefPtr<CefRequestContext> context, Done done);
  // Installs a store extension from the unpacked copy the engine made of
  // it (its manifest holds its "key"); without a usable copy, from the store.
  void InstallStoreExtensionFromCopy(const std::filesystem::path& folder, const std::string& storeId,
                                     CefRefPtr<CefRequestContext> context, Done done);
  // Installs a CRX or ZIP package file. `done` is called later.
  void InstallFromFile(const std::filesystem::path& path, Done done, Asking asking = Asking::kNobody);
  // Registers an unpacked folder where it is (the engine loads a copy, see
  // extension_shadow.h). `done` is called later.
  void InstallFromFolder(const std::filesystem::path& path, Done done);
  // The person's answer to "extensions.replaceAsk": `replace` installs the
  // parked package over the extension it names (when that is still
  // installed as it was), anything else drops it. A token that is unknown
  // or expired answers "extensions.replaceExpired". `done` is called later.
  void AnswerReplace(const std::string& token, bool replace, Done done);
  // Points the folder registration `id` at `folder`, its new place: the id,
  // flags and data stay. Refused ("extensions.otherExtension") when the
  // folder would load under another id. `done` is called later.
  void Relocate(const std::string& id, const std::filesystem::path& folder, Done done);
  // A folder registered in place whose folder is gone.
  static bool FolderMissing(const ExtensionRecord& record);
  // Installs that have started and not yet ended.
  int InstallsRunning() const { return installsRunning_; }

  // The slow half of one install (extension_install.cc).
  struct Unpacked;

  // Limits of the archives installs unpack; tests make them small.
  void SetUnzipLimitsForTesting(const UnzipLimits& limits) { unzipLimits_ = limits; }

 private:
  // A removed extension's copy, renamed while it is deleted.
  static constexpr char kRemovedPrefix[] = ".removed-";

  void Saved(bool needsRestart);
  // Calls `done` with `result` from a later task of the UI thread, never
  // inside the caller's call, and not once the manager is gone.
  void AnswerLater(Done done, Result result);
  // Deletes (on the file thread) the staging folders, set-aside and removed
  // copies an interrupted process left in the root; no install runs before
  // the manager exists, and new ones take names of their own.
  void RemoveInstallLeftovers();
  // Relocalises, saves and notifies after an install.
  void Installed();
  // Tries the store at `index` of `stores`, then the next.
  void AttemptStore(const std::string& id, std::vector<std::string> stores, size_t index,
                    CefRefPtr<CefRequestContext> context, Done done);
  // Runs `unpack` on the file thread, then Adopt on the UI thread, then
  // `done` with its result. `source` becomes the record's source.
  void UnpackThenAdopt(std::function<Unpacked()> unpack, const std::string& source, Asking asking, Done done);
  // Moves an unpacked tree to its folder (a CRX's id, a ZIP's "local-" +
  // a new id, a registered folder's shadow copy) and registers it; refused
  // when its id is another installed extension's. `confirmedDir` is the
  // folder of the installed extension a person agreed to replace.
  Result Adopt(Unpacked unpacked, const std::string& source, Asking asking, const std::string& confirmedDir = "");
  // Whether an install may replace the extension installed under its id.
  enum class Replacement {
    kRefused,       // another extension, or another kind of package
    kUpdate,        // the same extension, proven (signed) or the same folder
    kIfConfirmed,   // an unsigned package claiming an installed ZIP's key
  };
  Replacement MayReplace(const ExtensionRecord& existing, const Unpacked& unpacked, const std::string& source) const;
  bool IsCopyInRootDir(const std::string& dir) const;
  // Keeps an unpacked package until the person answers; returns its token.
  std::string Park(Unpacked unpacked, const std::string& source, const std::string& replacedDir);
  void DropParked(const std::string& token);

  ExtensionRegistry registry_;
  std::function<void()> onChanged_;
  bool restartNeeded_ = false;
  int installsRunning_ = 0;
  UnzipLimits unzipLimits_;
  struct Parked;
  std::vector<std::pair<std::string, std::shared_ptr<Parked>>> parked_;  // oldest first
  platform::WeakPtrFactory<ExtensionsManager> weakFactory_{this};  // last
};

// A Result with its message translated; `other` names the installed
// extension an install collided with.
ExtensionsManager::Result MakeInstallResult(bool ok, const std::string& code, const std::string& name = "",
                                            const std::string& other = "");

}  // namespace quorl
