// The extension registry: the extensions the browser knows, in a fixed order,
// kept in "registry.json" in the extensions root (the "Extensions" folder of
// the user-data folder). Installed extensions are unpacked folders: copies
// directly inside the root, or folders elsewhere registered in place.
// Built-in extensions (source "builtin") follow the built-in folders at every
// start and cannot be removed.
//
// A folder registered in place is never written to: the engine loads a
// shadow copy of it inside the root (extension_shadow.h), named by the
// record's id, and that copy carries the shim.
//
// Ids are what the engine gives the folder it loads: a manifest "key" names
// the id, a folder without one is named by its path. Installs give every copy
// a key, so a copy keeps its id when the user-data folder moves; a copy
// whose recorded folder is gone but that lies in the root under the same name
// (the whole folder was moved or copied) is found there again at load.
//
// Two registries live one after the other: a short-lived one in the start-up
// sequence (extension_startup.h, on the main thread before the engine
// starts), then the long-lived one inside ExtensionsManager, used on the CEF
// UI thread only. Neither locks. Destroying a registry saves nothing.
//
// The static manifest readers live in extension_manifest.cc. In all of them
// `locales` is the list I18n::ExtensionLocaleCandidates gives for the UI
// language, most wanted first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/json_util.h"

namespace quorl {

// One known extension. Texts are UTF-8, empty when absent.
struct ExtensionRecord {
  std::string id;           // 32 letters 'a' to 'p'
  std::string name;         // localised for the UI language
  std::string version;      // the extension's own version (ReadShimVersion)
  std::string description;  // localised
  std::string icon;         // relative to `dir`, no leading "/"
  std::string popup;        // the toolbar action's popup page, relative
  std::string options;      // the options page, relative
  std::string dir;          // absolute path of the extension folder
  std::string source;       // "builtin", "folder", "file", "chrome" or "edge"
  bool enabled = true;      // loaded at the next start
  bool pinned = true;       // shown pinned in the UI
  // The person allowed it to read file URLs ("Allow access to file URLs");
  // off for every kind of install until then, as Chrome keeps it for a
  // packaged extension. In force in the engine from the next start.
  bool allowFileAccess = false;
};

class ExtensionRegistry {
 public:
  // An empty registry on the root folder; nothing is read yet.
  explicit ExtensionRegistry(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  const std::vector<ExtensionRecord>& records() const { return records_; }

  // Replaces the records by those of "registry.json". false (and no records)
  // when the file is absent, unreadable, not a JSON object or one whose
  // "extensions" is not a list; such a file is
  // moved aside first (kept_store_file.h), or, when it cannot be, left in
  // place and never written by this registry. true otherwise,
  // even when no record survived. Records with an empty id, or whose folder
  // no longer exists, are dropped; a folder registered in place whose folder
  // is gone stays while its shadow copy is there (the user may point it at
  // the folder's new place, or remove it), but is not loaded.
  bool Load();
  // true when Load found copies in the root under a path other than the
  // recorded one (the user-data folder moved): the file should be saved.
  bool RelocatedAtLoad() const { return relocated_; }
  // Writes "registry.json" (indent 2, keys sorted); false when that failed,
  // or when a file Load could not take stays in its place.
  bool Save() const;

  // The first record with the id, or null. The pointer lives until the next
  // change of the records.
  const ExtensionRecord* Find(const std::string& id) const;
  // Replaces the record with the same id in place, keeping its enabled,
  // pinned and file access flags, or appends the record.
  void Upsert(const ExtensionRecord& record);
  // Erases the record; a copy inside the root (and a registered folder's
  // shadow copy) is deleted from disk, a folder registered in place stays.
  // With `folders`, those copies are listed there instead of deleted (the
  // caller deletes them off its thread). false for an unknown id or a
  // built-in.
  bool Remove(const std::string& id, std::vector<std::filesystem::path>* folders = nullptr);
  // false for an unknown id; true also when the flag had the value already.
  bool SetPinned(const std::string& id, bool value);
  bool SetEnabled(const std::string& id, bool value);
  bool SetFileAccess(const std::string& id, bool value);
  // Refreshes name, description, icon, popup and options from each manifest;
  // a record whose manifest no longer reads is left as it is.
  void Relocalize(const std::vector<std::string>& locales);
  // Registers the built-in folders (those whose manifest has a "key"): new
  // ones go in front, known ones are updated in place with their flags kept,
  // and built-ins whose folder is gone are dropped. A copied install of the
  // same id is replaced, its folder deleted. true when the records changed.
  bool SyncBuiltins(const std::vector<std::filesystem::path>& folders, const std::vector<std::string>& locales);
  // Patches every copied install (not built-ins) with the shim scripts of
  // `shimSourceDir`; a folder registered in place has its shadow copy
  // refreshed first, and the copy is patched; its record then takes the
  // copy's version. true when a record's version changed.
  bool InjectShimIntoInstalled(const std::filesystem::path& shimSourceDir);
  // Gives each record the id the engine will give the folder it loads, where
  // that differs (an install made before ids were fixed by keys, after its
  // folder moved) and no other record has that id; logged. true when a record
  // changed.
  bool ReconcileLoadedIds();
  // The value for Chromium's "load-extension" switch: the enabled folders in
  // record order, joined with ",". Chromium splits the value at commas, so a
  // folder whose path holds one cannot be passed: it is left out, with a
  // warning in the log. A folder the engine would load under another id
  // than its record's, or under an id listed already, is left out too: one
  // extension's folder never runs under another's id. "" when nothing is to
  // be loaded.
  std::string LoadExtensionArg() const;
  // The value for the engine's "extension-file-access" switch: every
  // record's id with ":allow" or ":deny", joined with ","; "" when there
  // are no records.
  std::string FileAccessArg() const;

  // The folder the engine loads for the record: the shadow copy for a folder
  // registered in place, the record's folder otherwise.
  std::filesystem::path LoadedDir(const ExtensionRecord& record) const;
  // The shadow copy of the folder registered in place under `id`.
  std::filesystem::path ShadowDir(const std::string& id) const;

  // The record a folder's manifest describes (id and source empty); no value
  // when the manifest is missing, not an object, or lacks a name or version.
  static std::optional<ExtensionRecord> ReadManifest(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& locales);
  // Resolves a "__MSG_name__" text from the folder's "_locales"; any other
  // text, or a name no message file gives, comes back unchanged.
  static std::string LocalizeMessage(const std::string& text, const std::filesystem::path& folder,
                                     const std::string& defaultLocale, const std::vector<std::string>& locales);
  // An icon path from a manifest "icons" or "default_icon" value: a string as
  // it is; from an object, the largest size up to 128 (see the .cc); "" else.
  static std::string PickIcon(const json& value);
  // Sets the manifest's "key" member; false when the manifest is not a JSON
  // object or could not be written.
  static bool SetManifestKey(const std::filesystem::path& folder, const std::string& key);

 private:
  ExtensionRecord* FindMutable(const std::string& id);
  // The record's folder lies directly inside the root (compared in canonical
  // form, so a "dir" like "<root>/.." never counts).
  bool IsCopyInRoot(const std::string& dir) const;
  void DeleteCopy(const std::string& dir) const;

  std::filesystem::path root_;
  std::vector<ExtensionRecord> records_;
  bool relocated_ = false;
  bool keptInPlace_ = false;  // see Load
};

// The built-in extension folders, sorted: the sub-folders holding a
// "manifest.json" inside $QUORL_BUILTIN_EXTENSIONS_DIR when set, else inside
// "extensions" beside the UI folder, else inside "third_party/extensions"
// there. Empty when the base folder cannot be read.
std::vector<std::filesystem::path> BuiltinExtensionDirs(const std::filesystem::path& uiDir);

}  // namespace quorl
