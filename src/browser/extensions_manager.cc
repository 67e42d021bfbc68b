#include "browser/extensions_manager.h"

#include "browser/i18n.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

ExtensionsManager::ExtensionsManager(std::filesystem::path root, std::function<void()> onChanged)
    : registry_(std::move(root)), onChanged_(std::move(onChanged)) {
  CEF_REQUIRE_UI_THREAD();
  registry_.Load();
}

void ExtensionsManager::Relocalize() {
  CEF_REQUIRE_UI_THREAD();
  registry_.Relocalize(I18n::ExtensionLocaleCandidates());
  if (onChanged_) onChanged_();
}

}  // namespace quorl
