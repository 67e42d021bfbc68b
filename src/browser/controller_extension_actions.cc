// What the UI asks of the installed extensions. Registry edits (remove,
// enable, pin) work on the extension registry as it is; the install flows
// say plainly that they are not available: they answer {"ok": false, "code":
// "ext.unavailable"} from a posted task, as a real install's would, never
// inside the call. The action click, popups and options pages live in
// extension_api.cc and extension_popup.cc.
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
