// The window-chrome commands of the UI pages: the sheet overlay and its
// hand-shake, the omnibox suggestion popup, the left-edge peek, the sidebar's
// width and visibility, the sidebar's first picture, the window buttons and
// the content focus. All are
// action commands: they answer null whatever the operation did; stale
// generations, unknown actions and missing windows are ignored by the
// operations. Generations and coordinates go through UiInt, so a number
// beyond the int range saturates instead of wrapping onto a current value.
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/sheet_ready.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {
namespace {

CefRect RectOf(const json& request) {
  return CefRect(UiInt(request, "x", 0), UiInt(request, "y", 0), UiInt(request, "w", 0), UiInt(request, "h", 0));
}

}  // namespace

void RegisterChromeCommands(UiBridge& bridge, BrowserController* controller) {
  using Bridge = UiBridge;
  bridge.Add("sheet.show", Bridge::WrapActionHandler([controller](const json& request) {
               controller->ShowSheet(JsonGetString(request, "mode", ""), JsonGetObject(request, "payload"));
             }));
  bridge.Add("sheet.close", Bridge::WrapActionHandler([controller](const json& request) {
               controller->CloseSheet(JsonGetBool(request, "refocus", true));
             }));
  bridge.Add("sheet.ready", Bridge::WrapActionHandler(
                                [controller](const json& request) {
                                  const json::const_iterator at = request.find("drawnAt");
                                  OnSheetPageDrawn(*controller, UiInt(request, "gen", 0),
                                                   at != request.end() && at->is_number() ? at->get<double>() : 0);
                                }));
  bridge.Add("sheet.painted", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OnSheetPainted(UiInt(request, "gen", 0));
             }));
  bridge.Add("sheet.prepare", Bridge::WrapActionHandler([controller](const json&) { controller->PrepareSheet(); }));
  bridge.Add("suggest.ready", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OnSuggestReady(UiInt(request, "gen", 0));
             }));
  bridge.Add("suggest.close",
             Bridge::WrapActionHandler([controller](const json&) { controller->CloseOmniboxSuggest(); }));
  bridge.Add("peek.ready", Bridge::WrapActionHandler(
                               [controller](const json& request) { controller->BeginPeekSlide(UiInt(request, "gen", 0)); }));
  bridge.Add("ui.peek", Bridge::WrapActionHandler([controller](const json& request) {
               // Only the JSON value true toggles; "value" is read otherwise.
               if (JsonGetBool(request, "toggle", false)) {
                 controller->TogglePeek();
               } else {
                 controller->SetPeekVisible(JsonGetBool(request, "value", true), true);
               }
             }));
  bridge.Add("ui.sidebarWidth", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetSidebarWidth(UiInt(request, "width", 240), JsonGetBool(request, "commit", false));
             }));
  bridge.Add("ui.sidebarVisible", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetSidebarOpen(JsonGetBool(request, "value", true));
             }));
  bridge.Add("ui.omniboxRect", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetOmniboxRect(RectOf(request), UiInt(request, "dlX", 0), UiInt(request, "dlY", 0));
             }));
  bridge.Add("omnibox.suggest", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OmniboxSuggest(JsonGetString(request, "text", ""));
             }));
  bridge.Add("omnibox.key", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OmniboxKey(JsonGetString(request, "key", ""), JsonGetString(request, "text", ""),
                                      JsonGetBool(request, "alt", false));
             }));
  bridge.Add("window.control", Bridge::WrapActionHandler([controller](const json& request) {
               // Looked up now: a window being destroyed is already gone.
               if (controller->mainWindow) controller->mainWindow->WindowControl(JsonGetString(request, "action", ""));
             }));
  bridge.Add("sidebar.drawn", Bridge::WrapActionHandler([controller](const json&) { controller->OnSidebarDrawn(); }));
  bridge.Add("ui.focusContent", Bridge::WrapActionHandler([controller](const json&) { controller->FocusContent(); }));
}

}  // namespace quorl
