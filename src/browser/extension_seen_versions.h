// Which version of each extension every extension context (a workspace's or
// an account's own session) has seen start, so that the extension hears
// "runtime.onInstalled" as Chrome sends it: "install" the first time it runs
// in a context, "update" with the previous version when its version changed
// since, and nothing at any other start. Chromium cannot tell: it registers
// the extensions it is handed on its command line anew at every launch and
// reports each as installed. The versions are the program's own state, kept
// in a file of the user-data folder, out of the extension's reach.
//
// Owned by the BrowserController; UI thread only. The file is read once at
// start; its text is written by the owner (on the file thread).
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "browser/json_util.h"

namespace quorl {

class ExtensionSeenVersions {
 public:
  // Reads `file` when it exists; an unreadable or malformed file counts as
  // empty (every extension then hears "install" once more).
  explicit ExtensionSeenVersions(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The extension starts in the context with `version`: the details its
  // "runtime.onInstalled" listeners get ({"reason": "install"}, or
  // {"reason": "update", "previousVersion": ...}), or null when the context
  // has seen this version already. The version counts as seen from now on.
  json Arrive(const std::string& contextId, const std::string& extensionId, const std::string& version);

  // Forgets the extensions not in `installed` (removed ones: installed
  // again, they hear "install"). true when something was forgotten.
  bool KeepOnly(const std::set<std::string>& installed);

  // The file's text.
  std::string Text() const;

 private:
  std::filesystem::path file_;
  // Extension id -> context id -> version.
  std::map<std::string, std::map<std::string, std::string>> seen_;
};

}  // namespace quorl
