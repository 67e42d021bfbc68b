// What the UI asks of the installed extensions' pages and buttons (installs
// and registry edits are controller_extension_install.cc). Everything that
// needs the extension runtime (the action click, options and popup pages)
// says plainly that it is not available: the click reports, from a posted
// task, that it was not delivered.
//
// UI thread only.
#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

void BrowserController::OpenExtensionOptions(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  LOG(WARNING) << "extension options page not opened: no extension runtime";
}

void BrowserController::DispatchActionClicked(const std::string& id, std::function<void(bool)> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!callback) return;
  PostUiTask([callback = std::move(callback)] { callback(false); });
}

void BrowserController::OpenExtensionPopup(const std::string& id, const CefRect& anchor) {
  CEF_REQUIRE_UI_THREAD();
  LOG(WARNING) << "extension popup not opened: no extension runtime";
}

}  // namespace quorl
