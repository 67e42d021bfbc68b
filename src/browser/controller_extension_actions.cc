// What the UI asks of the installed extensions. Registry edits (remove,
// enable, pin) work on the extension registry as it is; everything that needs
// the extension runtime (store and file installs, the action click, options
// and popup pages) says plainly that it is not available: the install flows
// answer {"ok": false, "code": "ext.unavailable"} and the click reports that
// it was not delivered. Those answers come from a posted task, as a real
// install's would, never inside the call.
//
// UI thread only.
#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

json Unavailable() {
  return {{"ok", false}, {"code", "ext.unavailable"}, {"message", ""}, {"name", ""}, {"params", json::object()}};
}

void AnswerUnavailableLater(std::function<void(json)> reply) {
  if (!reply) return;
  PostUiTask([reply = std::move(reply)] { reply(Unavailable()); });
}

}  // namespace

void BrowserController::InstallExtension(const std::string& input, std::function<void(json)> reply) {
  CEF_REQUIRE_UI_THREAD();
  LOG(WARNING) << "extension store install refused: no extension runtime";
  AnswerUnavailableLater(std::move(reply));
}

void BrowserController::InstallExtensionFile(const std::string& path, std::function<void(json)> reply) {
  CEF_REQUIRE_UI_THREAD();
  LOG(WARNING) << "extension file install refused: no extension runtime";
  AnswerUnavailableLater(std::move(reply));
}

void BrowserController::PickExtensionFile(bool folder, std::function<void(json)> reply) {
  CEF_REQUIRE_UI_THREAD();
  LOG(WARNING) << "extension pick refused: no extension runtime";
  AnswerUnavailableLater(std::move(reply));
}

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

void BrowserController::RemoveExtension(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  if (extensions) extensions->Remove(id);  // the change callback refreshes the icons and the state
}

void BrowserController::SetExtensionEnabled(const std::string& id, bool enabled) {
  CEF_REQUIRE_UI_THREAD();
  if (extensions) extensions->SetEnabled(id, enabled);
}

void BrowserController::SetExtensionPinned(const std::string& id, bool pinned) {
  CEF_REQUIRE_UI_THREAD();
  if (extensions) extensions->SetPinned(id, pinned);
}

}  // namespace quorl
