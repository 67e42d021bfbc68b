#include "browser/extensions_manager.h"

#include <system_error>

#include "browser/extension_profile_refresh.h"
#include "browser/i18n.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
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
  std::vector<std::filesystem::path> copies;
  if (!registry_.Remove(id, &copies)) return false;
  // Its data in every profile goes at the next start (no profile's Chromium
  // would otherwise ever learn that it was removed).
  RememberRemovedExtension(registry_.root(), id);
  // A big extension takes seconds to delete: its copies are renamed out of
  // the way at once (a reinstall of the same id finds its place free) and
  // deleted on the file thread; what an interrupted process left is deleted
  // at the next start.
  std::vector<std::filesystem::path> doomed;
  for (const std::filesystem::path& copy : copies) {
    std::error_code ec;
    if (!std::filesystem::exists(copy, ec)) continue;
    const std::filesystem::path aside = registry_.root() / (std::string(kRemovedPrefix) + NewId());
    std::filesystem::rename(copy, aside, ec);
    doomed.push_back(ec ? copy : aside);
  }
  if (!doomed.empty()) {
    PostTask(TID_FILE_USER_BLOCKING, [doomed] {
      for (const std::filesystem::path& folder : doomed) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
      }
    });
  }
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

bool ExtensionsManager::SetFileAccess(const std::string& id, bool allowed) {
  CEF_REQUIRE_UI_THREAD();
  const ExtensionRecord* record = registry_.Find(id);
  if (!record) return false;
  const bool changed = record->allowFileAccess != allowed;
  if (!registry_.SetFileAccess(id, allowed)) return false;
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
