// ExtensionsManager's installs: store downloads, package files, store copies
// and folders registered in place. See extensions_manager.h for the
// contract.
//
// Each install has two halves. The slow one (reading, parsing, unpacking,
// copying, checking the manifest) runs on the file thread and touches
// nothing but its own staging folder; it ends in an Unpacked. The quick one
// runs on the UI thread, where the registry lives: it decides whether the
// package may take the id it carries, moves the tree into place and
// registers it.
#include <algorithm>
#include <system_error>
#include <vector>

#include "browser/extension_id.h"
#include "browser/extension_key.h"
#include "browser/extension_manifest.h"
#include "browser/extension_shadow.h"
#include "browser/extension_store.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "browser/task_util.h"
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

// Deleting a big tree takes time: never on the UI thread.
void RemoveTreeLater(const fs::path& folder) {
  if (folder.empty()) return;
  PostTask(TID_FILE_USER_BLOCKING, [folder] { RemoveTree(folder); });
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

// Data that starts as a ZIP archive does (a file's local header, or the
// end record of an empty archive).
bool StartsLikeZip(const std::string& data) {
  return data.compare(0, 4, "PK\x03\x04") == 0 || data.compare(0, 4, "PK\x05\x06") == 0;
}

// The failure code of an archive that did not unpack; `looksLikeArchive`
// tells a package that is a ZIP (inside a CRX whose signature held, or a
// file that starts as one) from a file that may be anything: a damaged
// archive says it is damaged.
std::string UnzipFailureCode(UnzipOutcome outcome, bool looksLikeArchive) {
  switch (outcome) {
    case UnzipOutcome::kUnsafeEntry:
      return "extensions.unsafePackage";
    case UnzipOutcome::kTooLarge:
      return "extensions.tooLarge";
    case UnzipOutcome::kWriteFailed:
      return "extensions.writeFailed";
    case UnzipOutcome::kDamaged:
      return "extensions.corrupt";
    default:
      return looksLikeArchive ? "extensions.corrupt" : "extensions.invalidPackage";
  }
}

// The engine refuses to load an extension whose default locale's messages
// cannot be read, or that has "_locales" without naming a default locale:
// such a tree is refused before it is installed, not listed and then never
// loaded.
bool LocalesLoadable(const fs::path& top) {
  const json manifest = ReadManifestJson(top);
  const auto locale = manifest.find("default_locale");
  if (locale == manifest.end()) return !IsFolder(top / "_locales");
  if (!locale->is_string()) return false;
  const std::string name = locale->get<std::string>();
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos) {
    return false;
  }
  return ReadMessagesJson(top / "_locales" / name / "messages.json").is_object();
}

// Packages bigger than this are not read at all; store downloads stop at
// 64 MiB already.
constexpr uintmax_t kMaxPackageFileBytes = 256u << 20;

}  // namespace

// The slow half of an install, done on the file thread, handed to the UI
// thread. `code` is empty when the tree at `top` is ready to move in.
struct ExtensionsManager::Unpacked {
  std::string code;
  bool relocating = false;  // a folder registration moving to a new place
  fs::path staging;  // deleted when the install ends, whatever the outcome
  fs::path top;      // the extension's tree inside `staging`
  std::string id;    // the id the engine will load it under
  ExtensionRecord record;
  bool signedPackage = false;  // a CRX: its signature proves the id
};

namespace {

using Unpacked = ExtensionsManager::Unpacked;

Unpacked Failed(const std::string& code, const fs::path& staging = {}) {
  RemoveTree(staging);
  Unpacked unpacked;
  unpacked.code = code;
  return unpacked;
}

// The tree in `staging` checked and keyed: a CRX's key is written into its
// manifest, a ZIP without a key gets one of its own, so the id never
// depends on where the folder lies.
Unpacked CheckUnpacked(const fs::path& staging, const std::string& crxId, const std::string& publicKey,
                       const std::vector<std::string>& locales) {
  const fs::path top = TopOfTree(staging);
  RemoveTree(top / "_metadata");
  if (!ExtensionFilesWithinLimits(top)) return Failed("extensions.tooLarge", staging);
  if (!publicKey.empty() && !ExtensionRegistry::SetManifestKey(top, Base64Encode(publicKey))) {
    return Failed("extensions.missingManifest", staging);
  }
  std::optional<ExtensionRecord> record = ExtensionRegistry::ReadManifest(top, locales);
  if (!record) return Failed("extensions.invalidManifest", staging);
  if (!LocalesLoadable(top)) return Failed("extensions.invalidMessages", staging);
  if (publicKey.empty() && JsonGetString(ReadManifestJson(top), "key", "").empty()) {
    const std::string key = NewExtensionManifestKey();
    if (key.empty() || !ExtensionRegistry::SetManifestKey(top, key)) return Failed("extensions.writeFailed", staging);
  }
  Unpacked unpacked;
  unpacked.staging = staging;
  unpacked.top = top;
  unpacked.id = crxId.empty() ? LoadedExtensionId(top) : crxId;
  unpacked.record = std::move(*record);
  unpacked.signedPackage = !crxId.empty();
  return unpacked;
}

Unpacked UnpackCrx(const CrxContents& crx, const fs::path& root, const UnzipLimits& limits,
                   const std::vector<std::string>& locales) {
  const fs::path staging = root / (kStagingPrefix + crx.id + "-" + NewId());
  std::error_code ec;
  fs::create_directories(staging, ec);
  const UnzipOutcome outcome = UnzipArchive(crx.zip, staging, limits);
  if (outcome != UnzipOutcome::kOk) return Failed(UnzipFailureCode(outcome, true), staging);
  return CheckUnpacked(staging, crx.id, crx.publicKey, locales);
}

Unpacked UnpackFile(const fs::path& path, const fs::path& root, const UnzipLimits& limits,
                    const std::vector<std::string>& locales) {
  std::error_code ec;
  if (IsFolder(path)) return Failed("extensions.readFailed");
  const uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kMaxPackageFileBytes) return Failed("extensions.tooLarge");
  const std::optional<std::string> data = ReadFile(path);
  if (!data) return Failed("extensions.readFailed");
  if (data->size() >= 4 && data->compare(0, 4, "Cr24") == 0) {
    const std::optional<CrxContents> crx = ParseCrx(*data);
    if (!crx) return Failed("extensions.unknownFormat");
    return UnpackCrx(*crx, root, limits, locales);
  }
  const fs::path staging = root / (kStagingPrefix + NewId());
  fs::create_directories(staging, ec);
  const UnzipOutcome outcome = UnzipArchive(*data, staging, limits);
  // An archive of folders alone is whole, but no extension package.
  const bool damaged = StartsLikeZip(*data) && outcome != UnzipOutcome::kNoFiles;
  if (outcome != UnzipOutcome::kOk) return Failed(UnzipFailureCode(outcome, damaged), staging);
  return CheckUnpacked(staging, "", "", locales);
}

// A folder registered in place: checked where it is, and its shadow copy
// made in a staging folder. `keyOf` is the copy of an earlier registration
// of the same folder, whose key (and so id) the new copy keeps.
Unpacked UnpackFolder(const fs::path& folder, const fs::path& root, const fs::path& keyOf,
                      const UnzipLimits& limits, const std::vector<std::string>& locales) {
  if (!ExtensionFilesWithinLimits(folder)) return Failed("extensions.tooLarge");
  std::optional<ExtensionRecord> record = ExtensionRegistry::ReadManifest(folder, locales);
  if (!record) return Failed("extensions.folderInvalid");
  if (!LocalesLoadable(folder)) return Failed("extensions.invalidMessages");
  std::string key = JsonGetString(ReadManifestJson(folder), "key", "");
  if (key.empty() && !keyOf.empty()) key = ShadowKey(keyOf);
  if (key.empty()) key = NewExtensionManifestKey();
  if (key.empty()) return Failed("extensions.writeFailed");
  const fs::path staging = root / (kStagingPrefix + NewId());
  switch (RefreshShadowCopy(folder, staging, key, limits)) {
    case ShadowOutcome::kOk:
      break;
    case ShadowOutcome::kTooLarge:
      return Failed("extensions.tooLarge", staging);
    case ShadowOutcome::kNoSource:
      return Failed("extensions.folderInvalid", staging);
    case ShadowOutcome::kWriteFailed:
      return Failed("extensions.writeFailed", staging);
  }
  Unpacked unpacked;
  unpacked.staging = staging;
  unpacked.top = staging;
  unpacked.id = ExtensionIdFromKey(DecodeBase64Key(key));
  unpacked.record = std::move(*record);
  return unpacked;
}

// The engine's own unpacked copy of a store extension; its key must give
// the store id. An empty code with no `top` means: no usable copy.
Unpacked UnpackStoreCopy(const fs::path& folder, const std::string& storeId, const fs::path& root,
                         const std::vector<std::string>& locales) {
  const std::string key = JsonGetString(ReadManifestJson(folder), "key", "");
  if (key.empty() || ExtensionIdFromKey(DecodeBase64Key(key)) != storeId) return Unpacked{};
  const fs::path staging = root / (kStagingPrefix + storeId + "-" + NewId());
  std::error_code ec;
  fs::create_directories(root, ec);
  // Links are not copied: nothing in an install may point outside it.
  fs::copy(folder, staging, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
  if (ec) {
    LOG(WARNING) << "cannot copy the engine's install of " << storeId << ": " << ec.message();
    RemoveTree(staging);
    return Unpacked{};
  }
  Unpacked unpacked = CheckUnpacked(staging, storeId, "", locales);
  unpacked.signedPackage = true;  // the engine checked the store's package
  return unpacked;
}

bool IsLocalCopyName(const std::string& name) { return name.rfind("local-", 0) == 0; }

}  // namespace

ExtensionsManager::Result MakeInstallResult(bool ok, const std::string& code, const std::string& name,
                                            const std::string& other) {
  ExtensionsManager::Result result;
  result.ok = ok;
  result.code = code;
  result.name = name;
  result.other = other;
  result.message = I18n::Translate(code, {{"name", name}, {"other", other}});
  return result;
}

// An unsigned package waiting for the person to say whether it may replace
// the installed extension in `replacedDir`.
struct ExtensionsManager::Parked {
  Unpacked unpacked;
  std::string source;
  std::string replacedDir;
};

namespace {
// How many packages may wait for an answer at once, and for how long; an
// older or unanswered one is dropped (its staging folder deleted).
constexpr size_t kMaxParked = 4;
constexpr int64_t kParkedLifetimeMs = 10 * 60 * 1000;
}  // namespace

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
  if (id.empty()) return AnswerLater(std::move(done), MakeInstallResult(false, "extensions.unrecognized"));
  AttemptStore(id, StoresForRequest(idOrUrl, I18n::ProfileValue("extensionStore")), 0, context, std::move(done));
}

void ExtensionsManager::AttemptStore(const std::string& id, std::vector<std::string> stores, size_t index,
                                     CefRefPtr<CefRequestContext> context, Done done) {
  if (index >= stores.size()) {
    return AnswerLater(std::move(done), MakeInstallResult(false, "extensions.downloadFailed"));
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
        self->UnpackThenAdopt(
            [crx = std::move(*crx), root = self->registry_.root(), limits = self->unzipLimits_,
             locales = I18n::ExtensionLocaleCandidates()] { return UnpackCrx(crx, root, limits, locales); },
            store, Asking::kNobody, std::move(done));
      });
}

void ExtensionsManager::InstallStoreExtensionFromCopy(const fs::path& folder, const std::string& storeId,
                                                      CefRefPtr<CefRequestContext> context, Done done) {
  CEF_REQUIRE_UI_THREAD();
  PostTask(TID_FILE_USER_BLOCKING, [weak = weakFactory_.GetWeakPtr(), folder, storeId, context, root = registry_.root(),
                                    locales = I18n::ExtensionLocaleCandidates(), done = std::move(done)]() mutable {
    Unpacked unpacked = UnpackStoreCopy(folder, storeId, root, locales);
    PostUiTask([weak, storeId, context, unpacked = std::move(unpacked), done = std::move(done)]() mutable {
      ExtensionsManager* self = weak.get();
      if (!self) return RemoveTreeLater(unpacked.staging);
      // Without a usable copy, the store.
      if (unpacked.code.empty() && unpacked.top.empty()) {
        return self->InstallFromStore(storeId, context, std::move(done));
      }
      done(self->Adopt(std::move(unpacked), "chrome", Asking::kNobody));
    });
  });
}

void ExtensionsManager::InstallFromFile(const fs::path& path, Done done, Asking asking) {
  CEF_REQUIRE_UI_THREAD();
  UnpackThenAdopt([path, root = registry_.root(), limits = unzipLimits_,
                   locales = I18n::ExtensionLocaleCandidates()] { return UnpackFile(path, root, limits, locales); },
                  "file", asking, std::move(done));
}

void ExtensionsManager::InstallFromFolder(const fs::path& path, Done done) {
  CEF_REQUIRE_UI_THREAD();
  std::error_code ec;
  fs::path folder = fs::canonical(path, ec);
  if (ec) folder = path;
  // Registering the same folder again keeps the id its copy has.
  fs::path keyOf;
  for (const ExtensionRecord& record : registry_.records()) {
    if (record.source == "folder" && record.dir == folder.string()) keyOf = registry_.ShadowDir(record.id);
  }
  UnpackThenAdopt([folder, keyOf, root = registry_.root(), limits = unzipLimits_,
                   locales = I18n::ExtensionLocaleCandidates()] {
    return UnpackFolder(folder, root, keyOf, limits, locales);
  }, "folder", Asking::kNobody, std::move(done));
}

void ExtensionsManager::Relocate(const std::string& id, const fs::path& path, Done done) {
  CEF_REQUIRE_UI_THREAD();
  const ExtensionRecord* record = registry_.Find(id);
  if (!record || record->source != "folder") {
    return AnswerLater(std::move(done), MakeInstallResult(false, "extensions.unknown"));
  }
  std::error_code ec;
  fs::path folder = fs::canonical(path, ec);
  if (ec) folder = path;
  const std::string name = record->name;
  // The new folder keeps the id the copy has: its key goes along.
  UnpackThenAdopt([folder, id, name, keyOf = registry_.ShadowDir(id), root = registry_.root(),
                   limits = unzipLimits_, locales = I18n::ExtensionLocaleCandidates()] {
    Unpacked unpacked = UnpackFolder(folder, root, keyOf, limits, locales);
    // A folder with a key of its own may be another extension.
    if (unpacked.code.empty() && unpacked.id != id) {
      unpacked = Failed("extensions.otherExtension", unpacked.staging);
    }
    unpacked.record.name = unpacked.record.name.empty() ? name : unpacked.record.name;
    unpacked.relocating = true;
    return unpacked;
  }, "folder", Asking::kNobody, [done = std::move(done), name](const Result& result) {
    if (result.ok) return done(MakeInstallResult(true, "extensions.relocated", result.name));
    done(MakeInstallResult(false, result.code, result.name, name));
  });
}

bool ExtensionsManager::FolderMissing(const ExtensionRecord& record) {
  std::error_code ec;
  return record.source == "folder" && !fs::exists(record.dir, ec);
}

void ExtensionsManager::UnpackThenAdopt(std::function<Unpacked()> unpack, const std::string& source, Asking asking,
                                        Done done) {
  ++installsRunning_;
  PostTask(TID_FILE_USER_BLOCKING, [weak = weakFactory_.GetWeakPtr(), unpack = std::move(unpack), source, asking,
                                    done = std::move(done)]() mutable {
    Unpacked unpacked = unpack();
    PostUiTask([weak, source, asking, unpacked = std::move(unpacked), done = std::move(done)]() mutable {
      ExtensionsManager* self = weak.get();
      if (!self) return RemoveTreeLater(unpacked.staging);
      --self->installsRunning_;
      done(self->Adopt(std::move(unpacked), source, asking));
    });
  });
}

ExtensionsManager::Replacement ExtensionsManager::MayReplace(const ExtensionRecord& existing, const Unpacked& unpacked,
                                                             const std::string& source) const {
  if (existing.source == "builtin") return Replacement::kRefused;
  if (source == "folder") {
    // The same folder registered again, or the user pointing the
    // registration at the folder's new place.
    const bool same = existing.source == "folder" && (existing.dir == unpacked.record.dir || unpacked.relocating);
    return same ? Replacement::kUpdate : Replacement::kRefused;
  }
  if (existing.source == "folder" || !IsCopyInRootDir(existing.dir)) return Replacement::kRefused;
  const std::string folderName = fs::path(existing.dir).filename().string();
  // A signed package proves its key: it updates what an earlier signed
  // package of that key installed. A ZIP only claims its key, which is
  // public: it may take the place of an earlier ZIP with that key, and with
  // it that extension's data, only when the person agrees.
  if (unpacked.signedPackage) return folderName == unpacked.id ? Replacement::kUpdate : Replacement::kRefused;
  const bool zipOverZip = existing.source == "file" && IsLocalCopyName(folderName);
  return zipOverZip ? Replacement::kIfConfirmed : Replacement::kRefused;
}

std::string ExtensionsManager::Park(Unpacked unpacked, const std::string& source, const std::string& replacedDir) {
  while (parked_.size() >= kMaxParked) DropParked(parked_.front().first);
  const std::string token = NewId() + NewId();
  parked_.emplace_back(token, std::make_shared<Parked>(Parked{std::move(unpacked), source, replacedDir}));
  PostUiTask([weak = weakFactory_.GetWeakPtr(), token] {
    if (ExtensionsManager* self = weak.get()) self->DropParked(token);
  }, kParkedLifetimeMs);
  return token;
}

void ExtensionsManager::DropParked(const std::string& token) {
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    if (it->first != token) continue;
    RemoveTreeLater(it->second->unpacked.staging);
    parked_.erase(it);
    return;
  }
}

void ExtensionsManager::AnswerReplace(const std::string& token, bool replace, Done done) {
  CEF_REQUIRE_UI_THREAD();
  const auto it = std::find_if(parked_.begin(), parked_.end(), [&](const auto& entry) { return entry.first == token; });
  if (token.empty() || it == parked_.end()) {
    return AnswerLater(std::move(done), MakeInstallResult(false, "extensions.replaceExpired"));
  }
  const std::shared_ptr<Parked> parked = it->second;
  parked_.erase(it);
  const ExtensionRecord* existing = registry_.Find(parked->unpacked.id);
  const std::string other = existing ? existing->name : "";
  if (!replace) {
    RemoveTreeLater(parked->unpacked.staging);
    return AnswerLater(std::move(done),
                       MakeInstallResult(false, "extensions.notReplaced", parked->unpacked.record.name, other));
  }
  Result result = Adopt(std::move(parked->unpacked), parked->source, Asking::kNobody, parked->replacedDir);
  AnswerLater(std::move(done), std::move(result));
}

void ExtensionsManager::AnswerLater(Done done, Result result) {
  PostUiTask([weak = weakFactory_.GetWeakPtr(), done = std::move(done), result = std::move(result)] {
    if (weak.get()) done(result);
  });
}

bool ExtensionsManager::IsCopyInRootDir(const std::string& dir) const {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(dir, ec);
  const fs::path root = fs::weakly_canonical(registry_.root(), ec);
  return !dir.empty() && folder.has_filename() && folder.parent_path() == root;
}

ExtensionsManager::Result ExtensionsManager::Adopt(Unpacked unpacked, const std::string& source, Asking asking,
                                                   const std::string& confirmedDir) {
  CEF_REQUIRE_UI_THREAD();
  if (!unpacked.code.empty()) {
    RemoveTreeLater(unpacked.staging);
    return MakeInstallResult(false, unpacked.code, unpacked.record.name);
  }
  const ExtensionRecord* existing = registry_.Find(unpacked.id);
  ExtensionRecord record = unpacked.record;
  const Replacement replacement = existing ? MayReplace(*existing, unpacked, source) : Replacement::kUpdate;
  if (replacement == Replacement::kRefused) {
    LOG(WARNING) << "install of " << record.name << " refused: its id " << unpacked.id << " is "
                 << existing->name << "'s (" << existing->source << ", " << existing->dir << ")";
    RemoveTreeLater(unpacked.staging);
    return MakeInstallResult(false, "extensions.idTaken", record.name, existing->name);
  }
  if (replacement == Replacement::kIfConfirmed && (confirmedDir.empty() || confirmedDir != existing->dir)) {
    const std::string other = existing->name;
    if (asking == Asking::kNobody) {
      LOG(WARNING) << "install of " << record.name << " refused: it would replace " << other << " (" << unpacked.id
                   << ") and nobody can be asked";
      RemoveTreeLater(unpacked.staging);
      return MakeInstallResult(false, "extensions.replaceRefused", record.name, other);
    }
    Result question = MakeInstallResult(false, "extensions.replaceAsk", record.name, other);
    question.confirm = Park(std::move(unpacked), source, existing->dir);
    return question;
  }

  fs::path target;
  if (source == "folder") {
    target = registry_.ShadowDir(unpacked.id);
  } else if (unpacked.signedPackage) {
    target = registry_.root() / unpacked.id;
  } else {
    target = existing ? fs::path(existing->dir) : registry_.root() / ("local-" + NewId());
  }
  fs::path replaced;
  std::error_code ec;
  if (Exists(target)) {
    replaced = registry_.root() / (kReplacedPrefix + NewId());
    fs::rename(target, replaced, ec);
    if (ec) {
      LOG(WARNING) << "cannot set the earlier install aside: " << ec.message();
      RemoveTreeLater(unpacked.staging);
      return MakeInstallResult(false, "extensions.writeFailed");
    }
  }
  fs::rename(unpacked.top, target, ec);
  if (ec) {
    LOG(WARNING) << "cannot move the unpacked extension into place: " << ec.message();
    if (!replaced.empty()) {
      std::error_code restore;
      fs::rename(replaced, target, restore);
    }
    RemoveTreeLater(unpacked.staging);
    return MakeInstallResult(false, "extensions.writeFailed");
  }
  RemoveTreeLater(unpacked.staging);
  RemoveTreeLater(replaced);

  if (source != "folder") record.dir = CanonicalText(target);
  record.id = unpacked.id;
  record.source = source;
  registry_.Upsert(record);
  Installed();
  return MakeInstallResult(true, "extensions.added", record.name);
}

void ExtensionsManager::RemoveInstallLeftovers() {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(registry_.root(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kStagingPrefix, 0) == 0 || name.rfind(kReplacedPrefix, 0) == 0 ||
        name.rfind(kRemovedPrefix, 0) == 0) {
      leftovers.push_back(it->path());
    }
  }
  // An interrupted removal may have left a big tree: deleted like one.
  for (const fs::path& leftover : leftovers) RemoveTreeLater(leftover);
}

void ExtensionsManager::Installed() {
  registry_.Relocalize(I18n::ExtensionLocaleCandidates());
  Saved(true);
}

}  // namespace quorl
