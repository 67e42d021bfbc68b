// The tab and navigation commands of the UI pages: new, activate, close,
// navigate, move, pin, duplicate, sleep, open-in, back, forward, reload and
// stop on the active tab, and the workspace switch. Each reads its members tolerantly and answers
// (the new tab's id for "tab.new", null for the others) even when the
// operation changes nothing: ids that name nothing are simply ignored.
#include "browser/browser_controller.h"
#include "browser/text_util.h"
#include "browser/ui_bridge.h"

namespace quorl {
namespace {

std::string Str(const json& request, const char* key) { return JsonGetString(request, key, ""); }

// Runs `fn` on the active tab's live browser; nothing without one.
void WithActiveBrowser(BrowserController* owner, const std::function<void(CefRefPtr<CefBrowser>)>& fn) {
  if (CefRefPtr<CefBrowser> browser = owner->ActiveTabBrowser()) fn(browser);
}

}  // namespace

void UiBridge::RegisterTabCommands() {
  BrowserController* controller = owner;
  Add("tab.new", WrapValueHandler([controller](const json& request) {
        const std::string input = Str(request, "input");
        const std::string url = input.empty() ? "" : NormalizeUrlInput(input, controller->CurrentSearchUrl());
        return json(controller->NewTab(Str(request, "spaceId"), url, JsonGetBool(request, "foreground", true), "",
                                       Str(request, "folderId")));
      }));
  Add("tab.activate", WrapActionHandler([controller](const json& request) {
        controller->ActivateTab(Str(request, "id"), JsonGetBool(request, "focus", true));
      }));
  Add("tab.close",
      WrapActionHandler([controller](const json& request) { controller->CloseTab(Str(request, "id"), true); }));
  Add("tab.navigate", WrapActionHandler([controller](const json& request) {
        controller->NavigateTab(Str(request, "input"), Str(request, "id"));
      }));
  Add("tab.move", WrapActionHandler([controller](const json& request) {
        controller->MoveTab(Str(request, "id"), Str(request, "spaceId"), Str(request, "folderId"),
                            Str(request, "beforeId"));
      }));
  Add("tab.pin", WrapActionHandler([controller](const json& request) {
        controller->SetTabPinned(Str(request, "id"), JsonGetBool(request, "value", false));
      }));
  Add("tab.duplicate",
      WrapActionHandler([controller](const json& request) { controller->DuplicateTab(Str(request, "id")); }));
  Add("tab.sleep", WrapActionHandler([controller](const json& request) { controller->SleepTab(Str(request, "id")); }));
  Add("tab.openIn", WrapActionHandler([controller](const json& request) {
        controller->OpenTabIn(Str(request, "id"), Str(request, "target"));
      }));

  // Until the numbered command set exists, the navigation buttons act on the
  // active tab's browser directly, as those commands do.
  Add("nav.back", WrapActionHandler([controller](const json&) {
        WithActiveBrowser(controller, [](CefRefPtr<CefBrowser> browser) { browser->GoBack(); });
      }));
  Add("nav.forward", WrapActionHandler([controller](const json&) {
        WithActiveBrowser(controller, [](CefRefPtr<CefBrowser> browser) { browser->GoForward(); });
      }));
  Add("nav.reload", WrapActionHandler([controller](const json&) {
        WithActiveBrowser(controller, [](CefRefPtr<CefBrowser> browser) { browser->Reload(); });
      }));
  Add("nav.stop", WrapActionHandler([controller](const json&) {
        WithActiveBrowser(controller, [](CefRefPtr<CefBrowser> browser) { browser->StopLoad(); });
      }));

  Add("space.activate",
      WrapActionHandler([controller](const json& request) { controller->ActivateSpace(Str(request, "id")); }));
  Add("sheet.close", WrapActionHandler([controller](const json&) { controller->CloseSheet(true); }));
  Add("app.quit", WrapActionHandler([controller](const json&) { controller->Quit(); }));
  Add("app.restart", WrapActionHandler([controller](const json&) { controller->Restart(); }));
}

}  // namespace quorl
