#include "browser/extensions_manager.h"

#include "browser/i18n.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

ExtensionsManager::ExtensionsManager(std::filesystem::path root, std::function<void()> onChanged)
    : registry_(std::move(root)), onChanged_(std::move(onChanged)) {
  CEF_REQUIRE_UI_THREAD();
  registry_.Load();
  RemoveInstallLeftovers();
}

void ExtensionsManager::Relocalize() {
  CEF_REQUIRE_UI_THREAD();
  registry_.Relocalize(I18n::ExtensionLocaleCandidates());
  if (onChanged_) onChanged_();
}

bool ExtensionsManager::Remove(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  if (!registry_.Remove(id)) return false;
  Saved(true);
  return true;
}

bool ExtensionsManager::SetEnabled(const std::string& id, bool enabled) {
  CEF_REQUIRE_UI_THREAD();
  const ExtensionRecord* record = registry_.Find(id);
  if (!record) return false;
  const bool changed = record->enabled != enabled;
  if (!registry_.SetEnabled(id, enabled)) return false;
  Saved(changed);
  return true;
}

bool ExtensionsManager::SetPinned(const std::string& id, bool pinned) {
  CEF_REQUIRE_UI_THREAD();
  if (!registry_.SetPinned(id, pinned)) return false;
  Saved(false);
  return true;
}

void ExtensionsManager::Saved(bool needsRestart) {
  if (!registry_.Save()) LOG(WARNING) << "extension registry could not be saved";
  if (needsRestart) restartNeeded_ = true;
  if (onChanged_) onChanged_();
}

}  // namespace quorl
