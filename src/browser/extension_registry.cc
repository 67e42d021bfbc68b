/*
 * Keeps the list of known extensions in memory, mirrors it to one JSON file and turns it into the
 * values of the engine's switches. Load fills the records, and the other methods change them in
 * memory, so a change lasts only once Save has run. Before a start, the order matters:
 * SyncBuiltins settles the built-ins, InjectShimIntoInstalled refreshes and patches the folders,
 * ReconcileLoadedIds adopts the ids these now have, and LoadExtensionArg leaves out whatever still
 * disagrees with its record. Folders are deleted or patched only after a path check or through a
 * name built from the root.
 */
#include "browser/extension_registry.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "browser/extension_id.h"
#include "browser/extension_key.h"
#include "browser/extension_shadow.h"
#include "browser/extension_manifest.h"
#include "browser/extension_shim.h"
#include "browser/file_util.h"
#include "browser/json_shape.h"
#include "browser/kept_store_file.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kRegistryFile[] = "registry.json";
constexpr char kBuiltinSource[] = "builtin";

// The member names must match those RecordFromJson reads; one renamed on this side alone would
// come back as its default at the next Load.
json RecordToJson(const ExtensionRecord& record) {
  return json{
      {"id", record.id},
      {"name", record.name},
      {"version", record.version},
      {"description", record.description},
      {"icon", record.icon},
      {"popup", record.popup},
      {"options", record.options},
      {"dir", record.dir},
      {"source", record.source},
      {"enabled", record.enabled},
      {"pinned", record.pinned},
      {"allowFileAccess", record.allowFileAccess},
  };
}

// Absent members take defaults, so files written before a field existed still load. File access
// defaults to false, so an old record never gains it by omission, while enabled and pinned default
// to true.
ExtensionRecord RecordFromJson(const json& value) {
  ExtensionRecord record;
  record.id = JsonGetString(value, "id", "");
  // A file written before names were bounded may still hold a huge one.
  record.name = CutToCharacters(JsonGetString(value, "name", ""), kMaxExtensionNameChars);
  record.version = JsonGetString(value, "version", "");
  record.description = CutToCharacters(JsonGetString(value, "description", ""), kMaxExtensionDescriptionChars);
  record.icon = JsonGetString(value, "icon", "");
  record.popup = JsonGetString(value, "popup", "");
  record.options = JsonGetString(value, "options", "");
  record.dir = JsonGetString(value, "dir", "");
  record.source = JsonGetString(value, "source", "");
  record.enabled = JsonGetBool(value, "enabled", true);
  record.pinned = JsonGetBool(value, "pinned", true);
  record.allowFileAccess = JsonGetBool(value, "allowFileAccess", false);
  return record;
}

// Resolves links and ".." for as much of the path as exists, so it also works for a folder that is
// gone. Both sides of a path comparison must go through here, or two spellings of one folder would
// look different. If resolving fails, the path is only tidied as text.
fs::path CanonicalOrAbsolute(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (!ec) return canonical;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path.lexically_normal() : absolute.lexically_normal();
}

}  // namespace

ExtensionRegistry::ExtensionRegistry(fs::path root) : root_(std::move(root)) {}

bool ExtensionRegistry::Load() {
  records_.clear();
  relocated_ = false;
  json file;
  // Read by the start-up registry and again by the manager's: the file
  // itself is moved aside, so only the first read keeps it.
  const StoreFileRead read = ReadStoreFile(
      root_ / kRegistryFile,
      [&](const std::string& text) {
        // Text that does not parse becomes a null value, which fails the object test below and is
        // handled like a file of the wrong shape.
        file = ParseJsonFileText(text).value_or(json());
        // A list of another type is not an empty registry.
        return file.is_object() && !JsonMemberOfOtherType(file, "extensions", json::value_t::array);
      },
      "starting without the extensions it listed", KeepUntaken::kMove);
  // Set before the early return, because Save must refuse to overwrite a file that could be
  // neither read nor moved aside.
  keptInPlace_ = read.state == StoreFileRead::State::kLeftInPlace;
  if (read.state != StoreFileRead::State::kRead) return false;
  for (const json& element : JsonGetArray(file, "extensions")) {
    ExtensionRecord record = RecordFromJson(element);
    if (record.id.empty() || record.dir.empty()) continue;
    // A copy lives in the root; when the user-data folder was moved or
    // copied, its record still names the old place (which may still exist,
    // holding the other copy's files). Folders registered in place and
    // built-ins stay where they are.
    std::error_code ec;
    if (record.source != kBuiltinSource && record.source != "folder") {
      // With a root of "/new/Extensions", a record of "/old/Extensions/abc" is looked for at
      // "/new/Extensions/abc". The has_filename test matters for a recorded path ending in a
      // slash: its file name is empty, so the joined path would be the root itself, which is a
      // directory and would be taken for the copy.
      const fs::path here = root_ / fs::path(record.dir).filename();
      if (!IsCopyInRoot(record.dir) && fs::path(record.dir).has_filename() && fs::is_directory(here, ec)) {
        LOG(WARNING) << "extension " << record.id << " found at " << here << " (recorded at " << record.dir << ")";
        record.dir = CanonicalOrAbsolute(here).string();
        relocated_ = true;
      }
    }
    // Has to come before the general check for a missing folder, which would drop this record and
    // with it the id that names its shadow copy.
    if (record.source == "folder" && !fs::exists(fs::path(record.dir), ec) &&
        fs::exists(ShadowDir(record.id) / "manifest.json", ec)) {
      LOG(WARNING) << "extension folder " << record.dir << " of " << record.name << " (" << record.id
                   << ") is gone; it stays listed, not loaded, until it is found again or removed";
      records_.push_back(std::move(record));
      continue;
    }
    if (!fs::exists(fs::path(record.dir), ec)) {
      LOG(WARNING) << "extension " << record.name << " (" << record.id << ") dropped: its folder " << record.dir
                   << " is gone";
      continue;
    }
    records_.push_back(std::move(record));
  }
  return true;
}

// Returns false without touching the disk while an untaken file is still in place; a later Load
// that reads or moves the file lifts this.
bool ExtensionRegistry::Save() const {
  if (keptInPlace_) return false;
  json extensions = json::array();
  for (const ExtensionRecord& record : records_) extensions.push_back(RecordToJson(record));
  const json file{{"extensions", std::move(extensions)}, {"version", 1}};
  return WriteFileAtomic(root_ / kRegistryFile, JsonDump(file, 2));
}

const ExtensionRecord* ExtensionRegistry::Find(const std::string& id) const {
  for (const ExtensionRecord& record : records_) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

// Casting const away is allowed here because the method is not const, so the record found belongs
// to a modifiable list.
ExtensionRecord* ExtensionRegistry::FindMutable(const std::string& id) {
  return const_cast<ExtensionRecord*>(std::as_const(*this).Find(id));
}

// The user's flags win over those passed in: installing an update with enabled set to true over a
// disabled extension leaves it disabled. The record also keeps its position, which decides the
// load order.
void ExtensionRegistry::Upsert(const ExtensionRecord& record) {
  for (ExtensionRecord& existing : records_) {
    if (existing.id != record.id) continue;
    ExtensionRecord replacement = record;
    replacement.enabled = existing.enabled;
    replacement.pinned = existing.pinned;
    replacement.allowFileAccess = existing.allowFileAccess;
    existing = std::move(replacement);
    return;
  }
  records_.push_back(record);
}

bool ExtensionRegistry::Remove(const std::string& id, std::vector<fs::path>* folders) {
  const auto it = std::find_if(records_.begin(), records_.end(),
                               [&](const ExtensionRecord& record) { return record.id == id; });
  if (it == records_.end() || it->source == kBuiltinSource) return false;
  std::vector<fs::path> copies;
  // The paths are worked out before the erase, since the iterator and the record's texts are gone
  // after it.
  if (IsCopyInRoot(it->dir)) copies.push_back(CanonicalOrAbsolute(it->dir));
  if (it->source == "folder") copies.push_back(ShadowDir(it->id));
  records_.erase(it);
  if (folders) {
    *folders = std::move(copies);
  } else {
    // Deletion is best effort: a folder that cannot be removed does not bring the record back, and
    // the result is still true.
    for (const fs::path& copy : copies) {
      std::error_code ec;
      fs::remove_all(copy, ec);
    }
  }
  return true;
}

bool ExtensionRegistry::SetPinned(const std::string& id, bool value) {
  ExtensionRecord* record = FindMutable(id);
  if (record != nullptr) record->pinned = value;
  return record != nullptr;
}

// Changes the flag in memory only; it takes effect when LoadExtensionArg is next asked for the
// list.
bool ExtensionRegistry::SetEnabled(const std::string& id, bool value) {
  ExtensionRecord* record = FindMutable(id);
  if (record != nullptr) record->enabled = value;
  return record != nullptr;
}

bool ExtensionRegistry::SetFileAccess(const std::string& id, bool value) {
  ExtensionRecord* record = FindMutable(id);
  if (record != nullptr) record->allowFileAccess = value;
  return record != nullptr;
}

// The version is deliberately not taken over from the manifest: for a registered folder it follows
// the shadow copy, as InjectShimIntoInstalled sets it. Id, source and flags are not the manifest's
// to decide either.
void ExtensionRegistry::Relocalize(const std::vector<std::string>& locales) {
  for (ExtensionRecord& record : records_) {
    const std::optional<ExtensionRecord> fresh = ReadManifest(record.dir, locales);
    if (!fresh) continue;
    record.name = fresh->name;
    record.description = fresh->description;
    record.icon = fresh->icon;
    record.popup = fresh->popup;
    record.options = fresh->options;
  }
}

bool ExtensionRegistry::SyncBuiltins(const std::vector<fs::path>& folders, const std::vector<std::string>& locales) {
  std::set<std::string> seen;
  bool changed = false;
  const size_t count_before = records_.size();
  for (const fs::path& folder : folders) {
    std::optional<ExtensionRecord> builtin = ReadManifest(folder, locales);
    if (!builtin) continue;
    // The id is derived from the key, so a folder without one is skipped. As it never enters
    // `seen`, a built-in that has lost its key is dropped at the end like one whose folder is
    // gone.
    const std::string key = JsonGetString(ReadManifestJson(folder), "key", "");
    if (key.empty()) continue;
    builtin->id = ExtensionIdFromKey(DecodeBase64Key(key));
    builtin->source = kBuiltinSource;
    seen.insert(builtin->id);

    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [&](const ExtensionRecord& record) { return record.id == builtin->id; });
    if (it == records_.end()) {
      // Each new built-in goes to the very front, so several new ones end up reversed: folders a
      // and b, both new, give the order b, a, then the older records.
      records_.insert(records_.begin(), std::move(*builtin));
      changed = true;
      continue;
    }
    // A copy installed earlier under the same id gives way to the built-in;
    // never the built-in folder itself, should the two coincide.
    if (it->source != kBuiltinSource && CanonicalOrAbsolute(it->dir) != CanonicalOrAbsolute(builtin->dir)) {
      // DeleteCopy acts only on folders directly inside the root, so a folder the user registered
      // elsewhere loses its record to the built-in but stays on disk.
      DeleteCopy(it->dir);
    }
    builtin->enabled = it->enabled;
    builtin->pinned = it->pinned;
    builtin->allowFileAccess = it->allowFileAccess;
    // Compared before the move below overwrites the old record. A new name or icon alone is taken
    // over without being reported as a change.
    if (it->dir != builtin->dir || it->version != builtin->version || it->source != kBuiltinSource) changed = true;
    *it = std::move(*builtin);
  }
  std::erase_if(records_, [&](const ExtensionRecord& record) {
    return record.source == kBuiltinSource && seen.count(record.id) == 0;
  });
  // The size only has to reveal removals, because every insertion has set `changed` already. With
  // one added and one dropped the count is equal, yet the result is still true.
  return changed || records_.size() < count_before;
}

bool ExtensionRegistry::InjectShimIntoInstalled(const fs::path& shimSourceDir) {
  bool changed = false;
  for (ExtensionRecord& record : records_) {
    if (record.source == "folder") {
      const fs::path shadow = ShadowDir(record.id);
      std::error_code ec;
      if (!fs::exists(record.dir, ec)) continue;  // moved away: kept as it was, not loaded
      // The key is read from the existing copy before the refresh and handed back to it, because
      // the key determines the id; a fresh key at each start would give the extension a new id
      // every time.
      std::string key = ShadowKey(shadow);
      // A folder registered before it had a copy gets its key now: its id
      // moves once, and never again.
      if (key.empty()) key = NewExtensionManifestKey();
      const ShadowOutcome outcome = RefreshShadowCopy(record.dir, shadow, key);
      if (outcome != ShadowOutcome::kOk) {
        LOG(WARNING) << "the copy of extension folder " << record.dir << " could not be refreshed ("
                     << static_cast<int>(outcome) << "); the last copy is loaded";
      }
      // A failed refresh can still leave an earlier copy worth patching; without a manifest there
      // is nothing to patch or load.
      if (!fs::exists(shadow / "manifest.json")) continue;
      PatchExtensionForShim(shadow, shimSourceDir);
      // The developer may have raised the version: the copy the engine loads
      // is what the extension is now (and an update to its own scripts).
      const std::string version =
          ReadShimVersion(shadow, JsonGetString(ReadManifestJson(shadow), "version", ""));
      // The version is taken only after a successful refresh, since otherwise the copy does not
      // reflect the developer's folder.
      if (outcome == ShadowOutcome::kOk && !version.empty() && version != record.version) {
        record.version = version;
        changed = true;
      }
      continue;
    }
    // Built-ins and folders outside the root are never written to.
    if (record.source == kBuiltinSource || !IsCopyInRoot(record.dir)) continue;
    PatchExtensionForShim(record.dir, shimSourceDir);
  }
  return changed;
}

// Must run after InjectShimIntoInstalled, which may give a shadow copy its first key and so a new
// id. Without this step LoadExtensionArg would see the mismatch and leave the extension out.
bool ExtensionRegistry::ReconcileLoadedIds() {
  bool changed = false;
  for (ExtensionRecord& record : records_) {
    if (record.source == kBuiltinSource) continue;
    const std::string loaded = LoadedExtensionId(LoadedDir(record));
    if (loaded.empty() || loaded == record.id) continue;
    // Two records must not share an id, as Find returns only the first. The record keeps its old
    // id, and the mismatch then keeps it off the load list.
    if (Find(loaded) != nullptr) {
      LOG(WARNING) << "extension " << record.name << " (" << record.dir << ") would load as " << loaded
                   << ", which another extension has; it is not loaded";
      continue;
    }
    LOG(WARNING) << "extension " << record.name << " (" << record.dir << ") now loads as " << loaded
                 << " instead of " << record.id << "; data it kept under the old id stays behind";
    if (record.source == "folder") {
      std::error_code ec;
      // The shadow folder is named by the id, so it is renamed while the record still holds the
      // old one; afterwards LoadedDir looks under the new name.
      fs::rename(ShadowDir(record.id), ShadowDir(loaded), ec);
    }
    record.id = loaded;
    changed = true;
  }
  return changed;
}

std::string ExtensionRegistry::LoadExtensionArg() const {
  std::string value;
  std::set<std::string> listed;
  for (const ExtensionRecord& record : records_) {
    if (!record.enabled) continue;
    const std::string dir = LoadedDir(record).string();
    if (dir.find(',') != std::string::npos) {
      LOG(WARNING) << "extension " << record.id << " not loaded: Chromium cannot take a folder with a comma ("
                   << dir << ")";
      continue;
    }
    std::error_code ec;
    if (record.source == "folder" && !fs::exists(fs::path(dir) / "manifest.json", ec)) {
      LOG(WARNING) << "extension folder " << record.dir << " not loaded: it has no working copy yet";
      continue;
    }
    if (record.source == "folder" && !fs::exists(fs::path(record.dir), ec)) {
      LOG(WARNING) << "extension folder " << record.dir << " not loaded: the folder is gone";
      continue;
    }
    const std::string loaded = LoadedExtensionId(dir);
    // An empty loaded id means none could be determined, and the folder is let through. The id is
    // inserted only if the first test passes, so a mismatched folder does not use up an id a later
    // record may rightly claim. Of two records with one id, the first is loaded and the second
    // left out.
    if ((!loaded.empty() && loaded != record.id) || !listed.insert(record.id).second) {
      LOG(WARNING) << "extension " << record.name << " (" << dir << ") not loaded: it does not load as "
                   << record.id << " alone";
      continue;
    }
    if (!value.empty()) value += ',';
    value += dir;
  }
  return value;
}

// Disabled records are included too. Two records a and b, with access granted only to a, give
// "a:allow,b:deny".
std::string ExtensionRegistry::FileAccessArg() const {
  std::string value;
  for (const ExtensionRecord& record : records_) {
    if (!value.empty()) value += ',';
    value += record.id + (record.allowFileAccess ? ":allow" : ":deny");
  }
  return value;
}

fs::path ExtensionRegistry::LoadedDir(const ExtensionRecord& record) const {
  return record.source == "folder" ? ShadowDir(record.id) : fs::path(record.dir);
}

fs::path ExtensionRegistry::ShadowDir(const std::string& id) const { return root_ / ("shadow-" + id); }

// With a root of "/d/Extensions", "/d/Extensions/a" counts, while "/d/Extensions/a/b" and the root
// itself do not, since their parents differ from the root. A link in the root that points
// elsewhere is resolved first and does not count. Recursive deletion and patching rely on this
// test.
bool ExtensionRegistry::IsCopyInRoot(const std::string& dir) const {
  if (dir.empty()) return false;
  const fs::path folder = CanonicalOrAbsolute(dir);
  return folder.has_filename() && folder.parent_path() == CanonicalOrAbsolute(root_);
}

void ExtensionRegistry::DeleteCopy(const std::string& dir) const {
  if (!IsCopyInRoot(dir)) return;
  std::error_code ec;
  fs::remove_all(CanonicalOrAbsolute(dir), ec);
}

std::vector<fs::path> BuiltinExtensionDirs(const fs::path& uiDir) {
  fs::path base;
  const char* configured = std::getenv("QUORL_BUILTIN_EXTENSIONS_DIR");
  std::error_code ec;
  // A variable set to an empty text counts as unset. When it is set, neither of the usual places
  // is tried.
  if (configured != nullptr && *configured != '\0') {
    base = configured;
  } else {
    const fs::path parent = uiDir.parent_path();
    base = fs::is_directory(parent / "extensions", ec) ? parent / "extensions" : parent / "third_party" / "extensions";
  }
  std::vector<fs::path> folders;
  // Errors of single entries go to their own code, so an unreadable sub-folder is skipped, while
  // an error of the iteration itself ends the loop with what was found so far.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || !fs::exists(it->path() / "manifest.json", entry_ec)) continue;
    // A folder whose canonical path cannot be had is listed by its plain
    // absolute path.
    fs::path canonical = fs::canonical(it->path(), entry_ec);
    folders.push_back(entry_ec ? CanonicalOrAbsolute(it->path()) : canonical);
  }
  // Directory iteration has no defined order; sorting keeps the order in which SyncBuiltins
  // inserts new built-ins the same from start to start.
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace quorl
