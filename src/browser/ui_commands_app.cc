// The extension commands of the UI pages, and the app commands this group
// owns: copy text, quit, restart and the desktop appearance change.
// Extension installs and the action click are direct commands: they answer
// when the controller's operation calls back ({"delivered": bool} for the
// click, the install result object for the installs).
#include "browser/browser_controller.h"
#include "browser/shell_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {

// Handlers that take a Reply pass it on, and the page hears when the controller calls it. Those
// made by WrapActionHandler answer null as soon as the controller's method returns, so null says
// nothing about the outcome. The controller is captured as a plain pointer and must outlive the
// bridge's command table.
void RegisterAppCommands(UiBridge& bridge, BrowserController* controller) {
  using Bridge = UiBridge;
  using Reply = UiBridge::Reply;

  bridge.Add("ext.install", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    controller->InstallExtension(JsonGetString(request, "input", ""), reply);
  });
  bridge.Add("ext.installFile", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    controller->InstallExtensionFile(JsonGetString(request, "path", ""), reply, JsonGetBool(request, "ask", false));
  });
  bridge.Add("ext.pick", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    controller->PickExtensionFile(JsonGetBool(request, "folder", false), reply, JsonGetBool(request, "ask", false));
  });
  // A missing or mistyped "replace" reads as false, so only an explicit true agrees to the
  // replacement.
  bridge.Add("ext.replace", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    controller->AnswerExtensionReplace(JsonGetString(request, "token", ""), JsonGetBool(request, "replace", false),
                                       reply);
  });
  bridge.Add("ext.relocate", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    controller->RelocateExtension(JsonGetString(request, "id", ""), JsonGetString(request, "path", ""), reply);
  });
  bridge.Add("ext.click", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    // The callback holds a copy of the reply, which keeps the query open until the click's result
    // is known. If the callback is destroyed without running, the page gets the "no answer"
    // failure.
    controller->DispatchActionClicked(JsonGetString(request, "id", ""),
                                      [reply](bool delivered) { reply(json{{"delivered", delivered}}); });
  });
  bridge.Add("ext.remove", Bridge::WrapActionHandler([controller](const json& request) {
               controller->RemoveExtension(JsonGetString(request, "id", ""));
             }));
  // Without a proper "value" the extension is disabled, so a page that means to enable it must
  // send true.
  bridge.Add("ext.enable", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetExtensionEnabled(JsonGetString(request, "id", ""), JsonGetBool(request, "value", false));
             }));
  bridge.Add("ext.fileAccess", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetExtensionFileAccess(JsonGetString(request, "id", ""), JsonGetBool(request, "value", false));
             }));
  // The default here is true, unlike the two switches above: a request with only an "id" pins the
  // extension.
  bridge.Add("ext.pin", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetExtensionPinned(JsonGetString(request, "id", ""), JsonGetBool(request, "value", true));
             }));
  bridge.Add("ext.options", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OpenExtensionOptions(JsonGetString(request, "id", ""));
             }));
  // The four numbers are converted one by one: {"x": 10, "w": 24.9} gives x 10, y 0, width 24 and
  // height 0.
  bridge.Add("ext.popup", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OpenExtensionPopup(JsonGetString(request, "id", ""),
                                              CefRect(UiInt(request, "x", 0), UiInt(request, "y", 0),
                                                      UiInt(request, "w", 0), UiInt(request, "h", 0)));
             }));

  // Needs no controller: the text goes straight to the clipboard helper.
  bridge.Add("app.copyText", Bridge::WrapActionHandler([](const json& request) {
               SetClipboardText(JsonGetString(request, "text", ""));
             }));
  // Quit runs inside the query's handler, which still answers null afterwards, so it must not
  // destroy the bridge before it returns. The same holds for Restart.
  bridge.Add("app.quit", Bridge::WrapActionHandler([controller](const json&) { controller->Quit(); }));
  bridge.Add("app.restart", Bridge::WrapActionHandler([controller](const json&) { controller->Restart(); }));
  // Nothing is read from the request: it only signals that something changed, and carries no
  // appearance value to the controller.
  bridge.Add("ui.systemAppearance",
             Bridge::WrapActionHandler([controller](const json&) { controller->OnSystemAppearanceChanged(); }));
}

}  // namespace quorl
