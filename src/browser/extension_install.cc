// ExtensionsManager's installs: store downloads, package files, store copies
// and folders registered in place. See extensions_manager.h for the
// contract; everything here runs on the UI thread.
#include <system_error>
#include <vector>

#include "browser/extension_id.h"
#include "browser/extension_manifest.h"
#include "browser/extension_store.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kStagingPrefix[] = ".staging-";
// An earlier install set aside while its replacement moves in.
constexpr char kReplacedPrefix[] = ".replaced-";

void RemoveTree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The top of an unpacked tree: the folder itself, or the one folder it
// holds when the archive wrapped the extension in a folder.
fs::path TopOfTree(const fs::path& staging) {
  if (Exists(staging / "manifest.json")) return staging;
  std::error_code ec;
  fs::directory_iterator it(staging, ec), end;
  if (ec || it == end) return staging;
  const fs::path only = it->path();
  if (it.increment(ec); ec || it != end) return staging;
  return Exists(only / "manifest.json") ? only : staging;
}

std::string CanonicalText(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return (ec ? path : canonical).string();
}

}  // namespace

ExtensionsManager::Result MakeInstallResult(bool ok, const std::string& code, const std::string& name) {
  ExtensionsManager::Result result;
  result.ok = ok;
  result.code = code;
  result.name = name;
  result.message = I18n::Translate(code, {{"name", name}});
  return result;
}

std::string ExtensionsManager::InstallableStoreId(const std::string& url) const {
  CEF_REQUIRE_UI_THREAD();
  if (!IsStoreDetailPage(url)) return "";
  const std::string id = FindExtensionId(url);
  if (id.empty() || registry_.Find(id)) return "";
  return id;
}

void ExtensionsManager::InstallFromStore(const std::string& idOrUrl, CefRefPtr<CefRequestContext> context,
                                         Done done) {
  CEF_REQUIRE_UI_THREAD();
  const std::string id = FindExtensionId(idOrUrl);
  if (id.empty()) {
    done(MakeInstallResult(false, "extensions.unrecognized"));
    return;
  }
  AttemptStore(id, StoresForRequest(idOrUrl, I18n::ProfileValue("extensionStore")), 0, context, std::move(done));
}

void ExtensionsManager::AttemptStore(const std::string& id, std::vector<std::string> stores, size_t index,
                                     CefRefPtr<CefRequestContext> context, Done done) {
  if (index >= stores.size()) {
    done(MakeInstallResult(false, "extensions.downloadFailed"));
    return;
  }
  const std::string store = stores[index];
  const std::string url = WebStoreCrxUrl(store, id, kStoreProductVersion);
  DownloadStorePackage(
      url, context,
      [weak = weakFactory_.GetWeakPtr(), id, stores = std::move(stores), index, context, store,
       done = std::move(done)](bool ok, std::string body) mutable {
        ExtensionsManager* self = weak.get();
        if (!self) return;  // the browser is closing
        if (!ok || body.size() < 4 || body.compare(0, 4, "Cr24") != 0) {
          LOG(WARNING) << "the " << store << " store delivered no package for " << id;
          return self->AttemptStore(id, std::move(stores), index + 1, context, std::move(done));
        }
        const std::optional<CrxContents> crx = ParseCrx(body);
        if (!crx) return done(MakeInstallResult(false, "extensions.unknownFormat"));
        // The package must be the one asked for, vouched for by the store.
        if (crx->id != id || !CarriesStoreProof(store, *crx)) {
          LOG(WARNING) << "the " << store << " store's package for " << id
                       << (crx->id != id ? " is another extension (" + crx->id + ")" : " lacks the store's proof");
          return self->AttemptStore(id, std::move(stores), index + 1, context, std::move(done));
        }
        done(self->InstallParsedCrx(*crx, store));
      });
}

void ExtensionsManager::InstallStoreExtensionFromCopy(const fs::path& folder, const std::string& storeId,
                                                      CefRefPtr<CefRequestContext> context, Done done) {
  CEF_REQUIRE_UI_THREAD();
  const std::string key = JsonGetString(ReadManifestJson(folder), "key", "");
  // The copy must be the store's extension: its key gives the id.
  if (key.empty() || ExtensionIdFromKey(DecodeBase64Key(key)) != storeId) {
    InstallFromStore(storeId, context, std::move(done));
    return;
  }
  const fs::path staging = registry_.root() / (kStagingPrefix + storeId);
  RemoveTree(staging);
  std::error_code ec;
  fs::create_directories(registry_.root(), ec);
  // Links are not copied: nothing in an install may point outside it.
  fs::copy(folder, staging, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
  if (ec) {
    LOG(WARNING) << "cannot copy the engine's install of " << storeId << ": " << ec.message();
    RemoveTree(staging);
    InstallFromStore(storeId, context, std::move(done));
    return;
  }
  done(InstallUnpacked(staging, storeId, "chrome", ""));
}

void ExtensionsManager::InstallFromFile(const fs::path& path, Done done) {
  CEF_REQUIRE_UI_THREAD();
  const std::optional<std::string> data = IsFolder(path) ? std::nullopt : ReadFile(path);
  if (!data) {
    done(MakeInstallResult(false, "extensions.readFailed"));
    return;
  }
  if (data->size() >= 4 && data->compare(0, 4, "Cr24") == 0) {
    done(InstallFromCrxBytes(*data, "file"));
    return;
  }
  const fs::path staging = registry_.root() / (kStagingPrefix + NewId());
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (!UnzipToDir(*data, staging, unzipLimits_)) {
    RemoveTree(staging);
    done(MakeInstallResult(false, "extensions.invalidPackage"));
    return;
  }
  done(InstallUnpacked(staging, "", "file", ""));
}

void ExtensionsManager::InstallFromFolder(const fs::path& path, Done done) {
  CEF_REQUIRE_UI_THREAD();
  std::error_code ec;
  fs::path folder = fs::canonical(path, ec);
  if (ec) folder = path;
  std::optional<ExtensionRecord> record = ExtensionRegistry::ReadManifest(folder, I18n::ExtensionLocaleCandidates());
  if (!record) {
    done(MakeInstallResult(false, "extensions.folderInvalid"));
    return;
  }
  record->id = ExtensionIdFromPath(record->dir);
  record->source = "folder";
  registry_.Upsert(*record);
  Installed();
  done(MakeInstallResult(true, "extensions.added", record->name));
}

ExtensionsManager::Result ExtensionsManager::InstallFromCrxBytes(const std::string& bytes, const std::string& source) {
  const std::optional<CrxContents> crx = ParseCrx(bytes);
  if (!crx) return MakeInstallResult(false, "extensions.unknownFormat");
  return InstallParsedCrx(*crx, source);
}

ExtensionsManager::Result ExtensionsManager::InstallParsedCrx(const CrxContents& crx, const std::string& source) {
  const fs::path staging = registry_.root() / (kStagingPrefix + crx.id);
  RemoveTree(staging);  // a leftover of an interrupted install
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (!UnzipToDir(crx.zip, staging, unzipLimits_)) {
    RemoveTree(staging);
    return MakeInstallResult(false, "extensions.corrupt");
  }
  return InstallUnpacked(staging, crx.id, source, crx.publicKey);
}

ExtensionsManager::Result ExtensionsManager::InstallUnpacked(const fs::path& staging, const std::string& id,
                                                             const std::string& source, const std::string& publicKey) {
  const fs::path top = TopOfTree(staging);
  RemoveTree(top / "_metadata");
  if (!publicKey.empty() && !ExtensionRegistry::SetManifestKey(top, Base64Encode(publicKey))) {
    RemoveTree(staging);
    return MakeInstallResult(false, "extensions.missingManifest");
  }
  // Checked before anything is swapped, so a broken package leaves an
  // earlier install of the same extension as it was.
  std::optional<ExtensionRecord> record = ExtensionRegistry::ReadManifest(top, I18n::ExtensionLocaleCandidates());
  if (!record) {
    RemoveTree(staging);
    return MakeInstallResult(false, "extensions.invalidManifest");
  }

  const fs::path target = registry_.root() / (id.empty() ? "local-" + NewId() : id);
  fs::path replaced;
  std::error_code ec;
  if (Exists(target)) {
    replaced = registry_.root() / (kReplacedPrefix + NewId());
    fs::rename(target, replaced, ec);
    if (ec) {
      LOG(WARNING) << "cannot set the earlier install aside: " << ec.message();
      RemoveTree(staging);
      return MakeInstallResult(false, "extensions.writeFailed");
    }
  }
  fs::rename(top, target, ec);
  if (ec) {
    LOG(WARNING) << "cannot move the unpacked extension into place: " << ec.message();
    if (!replaced.empty()) {
      std::error_code restore;
      fs::rename(replaced, target, restore);
    }
    RemoveTree(staging);
    return MakeInstallResult(false, "extensions.writeFailed");
  }
  RemoveTree(staging);
  if (!replaced.empty()) RemoveTree(replaced);

  record->dir = CanonicalText(target);
  record->id = id.empty() ? ExtensionIdFromPath(record->dir) : id;
  record->source = source;
  registry_.Upsert(*record);
  Installed();
  return MakeInstallResult(true, "extensions.added", record->name);
}

void ExtensionsManager::RemoveInstallLeftovers() {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(registry_.root(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kStagingPrefix, 0) == 0 || name.rfind(kReplacedPrefix, 0) == 0) leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) RemoveTree(leftover);
}

void ExtensionsManager::Installed() {
  registry_.Relocalize(I18n::ExtensionLocaleCandidates());
  Saved(true);
}

}  // namespace quorl
