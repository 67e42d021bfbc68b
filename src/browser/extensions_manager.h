// ExtensionsManager: the long-lived extension registry of the running
// browser. Owned by the controller, made during its start-up over the
// "Extensions" folder of the user-data folder; it loads registry.json at once
// and calls the change callback after every change of the registry, so the
// controller can refresh the icons the UI pages show.
//
// Installation, removal and the store flows join it with the extension
// runtime; today it holds what start-up and the UI state need: the records,
// in registry order, and their re-localisation.
//
// UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "browser/extension_registry.h"

namespace quorl {

class ExtensionsManager {
 public:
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
  // for removing a built-in).
  bool Remove(const std::string& id);
  bool SetEnabled(const std::string& id, bool enabled);
  bool SetPinned(const std::string& id, bool pinned);
  bool RestartNeeded() const { return restartNeeded_; }

 private:
  void Saved(bool needsRestart);

  ExtensionRegistry registry_;
  std::function<void()> onChanged_;
  bool restartNeeded_ = false;
};

}  // namespace quorl
