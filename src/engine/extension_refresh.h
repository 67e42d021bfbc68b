// The extension work a profile's Chromium must do before its pages open, kept
// as a file in the profile folder until the profile's next start has done it.
//
// Chromium keeps, per profile, the service worker it registered for an
// extension the first time that extension ran there, and serves its cached
// scripts at every later launch that hands it the same extension: a new
// version's worker never runs. And since the extensions arrive on its command
// line, Chromium never sees one uninstalled, so it never deletes what a
// removed extension stored. The application queues both here, for every
// profile folder, while no engine runs; the profile's next start carries
// them out:
//   - "forget": the extension's own folders of storage (chrome.storage, its
//     IndexedDB) are deleted before Chromium starts, and everything stored
//     for its origin (local storage, its worker, caches) is cleared once it
//     runs;
//   - "reload": the extension is left off the launch, its registered worker
//     is cleared, and it is loaded once the profile runs, so Chromium
//     registers the worker anew from the files as they are.
// Pages of the profile wait until that is done (ContextHost). The file is
// removed once every step succeeded; a start that failed a step tries again.
//
// Any thread (files only); the application and the engine never use one
// profile's file at the same time (the queue is written before the profile's
// Chromium starts).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cef_engine {

struct ExtensionRefresh {
  struct Reload {
    std::string id;    // the id Chromium gives the folder
    std::string path;  // the folder, as on the "load-extension" list
  };
  std::vector<std::string> forget;  // extension ids
  std::vector<Reload> reload;

  bool empty() const { return forget.empty() && reload.empty(); }
};

// Adds `refresh` to what is queued for the profile (an id or a folder queued
// already is not repeated; a reload of a folder replaces an earlier one of
// the same id). false when the file cannot be written.
bool QueueExtensionRefresh(const std::filesystem::path& profile_dir, const ExtensionRefresh& refresh);

// What is queued for the profile; empty when nothing is (or the file is not
// readable, which counts as nothing queued).
ExtensionRefresh QueuedExtensionRefresh(const std::filesystem::path& profile_dir);

// Removes the profile's queue.
void ClearQueuedExtensionRefresh(const std::filesystem::path& profile_dir);

// Deletes the extension's own storage folders in the profile (Chromium must
// not be running on it).
void DeleteExtensionStorageFolders(const std::filesystem::path& profile_dir, const std::string& extension_id);

// A 32-letter extension id (a-p): the only ids a queue holds or a folder name
// is made of.
bool IsExtensionIdText(const std::string& id);

}  // namespace cef_engine
