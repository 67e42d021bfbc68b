// Find in page. The find sheet (the sheet page in mode "find") sends the
// text; the active tab's browser searches it with the engine's find, and
// every result the tab reports goes back to the sheet page as "findResult".
// `findText` says whether a search is in progress, so switching tabs and
// leaving the find sheet can end it.
//
// UI thread only.
#include "browser/browser_controller.h"
#include "browser/ui_surface.h"
#include "engine/cef_task.h"

namespace quorl {

void BrowserController::Find(const std::string& text, bool forward, bool findNext) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> browser = ActiveTabBrowser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host) return;
  if (text.empty()) {
    findText.clear();
    host->StopFinding(true);
    return;
  }
  findText = text;
  host->Find(text, forward, false, findNext);  // always case-insensitive
}

void BrowserController::StopFinding() {
  CEF_REQUIRE_UI_THREAD();
  findText.clear();
  CefRefPtr<CefBrowser> browser = ActiveTabBrowser();
  if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr) host->StopFinding(true);
}

void BrowserController::OnFindResult(CefRefPtr<CefBrowser> browser, int count, int active_match, bool final_update) {
  CEF_REQUIRE_UI_THREAD();
  EmitUiEvent(kUiSheet, "findResult", json{{"active", active_match}, {"count", count}, {"final", final_update}});
}

}  // namespace quorl
