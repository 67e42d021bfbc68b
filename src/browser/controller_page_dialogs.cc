// A page's alert, confirm, prompt and beforeunload questions, asked of the
// person at the window in the sheet "pagedialog" over the tab's content
// (the toolbar and the sidebar stay usable).
//
// Each tab has at most one question waiting; the page is blocked on it,
// other tabs are not. It shows while its tab is active and no other sheet
// is open: a tab switch takes it off the screen and a return brings it
// back, as does the close of a sheet that took its place. A tab that
// closes, or leaves its page, with a question waiting answers it Cancel.
// From a page's second question on, the person may say not to ask any
// more: until the tab loads another page, its questions get the answers
// given when no one can be asked.
//
// Headless no one can answer: every question is declined here, so the
// engine answers it at once and logs it. UI thread only.
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/page_dialog_origin.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

constexpr char kPageDialogSheet[] = "pagedialog";

// The page a count belongs to: the URL without its fragment, so a page
// moving between its own anchors stays the same page.
std::string PageOf(const std::string& url) { return url.substr(0, url.find('#')); }

}  // namespace

bool BrowserController::OnContentPageDialog(CefRefPtr<CefBrowser> browser, const PageDialogRequest& request,
                                            CefRefPtr<CefJSDialogCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (closing || !mainWindow || !desktop.personCanAnswer || !desktop.personCanAnswer()) return false;
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime || !model.FindTab(runtime->tabId)) return false;
  const std::string tabId = runtime->tabId;
  PageDialogCount& count = pageDialogCounts[tabId];
  const std::string page = PageOf(request.url);
  if (count.page != page) count = PageDialogCount{page};
  if (count.muted) return false;
  ++count.asked;
  // A page blocks on its question, so one still waiting is stale.
  DropPageDialog(tabId);
  pageDialogs[tabId] = PageDialog{++nextPageDialogId, request, callback, count.asked > 1};
  if (model.ActiveTabId() == tabId) ShowActiveTabPageDialog();
  return true;
}

void BrowserController::ShowActiveTabPageDialog() {
  CEF_REQUIRE_UI_THREAD();
  if (closing || !mainWindow) return;
  const bool ours = sheetMode == kPageDialogSheet || (pendingSheet && pendingSheet->first == kPageDialogSheet);
  const bool otherSheet = !ours && (!sheetMode.empty() || pendingSheet);
  if (otherSheet) return;  // shown once that sheet closes
  auto found = pageDialogs.find(model.ActiveTabId());
  if (found == pageDialogs.end()) {
    if (ours) CloseSheet(false);
    return;
  }
  const PageDialog& dialog = found->second;
  if (ours && JsonGetInt(sheetPayload, "id", 0) == dialog.id) return;
  // The title names origins only: a frame's URL text is the page's to write.
  const TabRuntime* runtime = FindTabRuntime(found->first);
  CefRefPtr<CefFrame> main = runtime && runtime->browser ? runtime->browser->GetMainFrame() : nullptr;
  const Tab* tab = model.FindTab(found->first);
  const std::string pageUrl = main ? main->GetURL().ToString() : tab ? tab->url : std::string();
  const PageDialogOrigin origin = PageDialogOriginFor(dialog.request.url, pageUrl);
  // A question never takes the keyboard from someone typing in the
  // toolbar or the sidebar: it shows, and waits for a click.
  const bool withoutKeyboard = mainWindow->ChromeHasFocus();
  ShowSheet(kPageDialogSheet, json{{"id", dialog.id},
                                   {"type", dialog.request.type},
                                   {"message", dialog.request.message},
                                   {"defaultText", dialog.request.defaultText},
                                   {"origin", origin.origin},
                                   {"embedded", origin.embedded},
                                   {"withoutKeyboard", withoutKeyboard},
                                   {"offerMute", dialog.offerMute}});
}

void BrowserController::AnswerPageDialog(int id, bool accept, const std::string& text, bool mute) {
  CEF_REQUIRE_UI_THREAD();
  auto found = std::find_if(pageDialogs.begin(), pageDialogs.end(),
                            [id](const auto& entry) { return entry.second.id == id; });
  if (found == pageDialogs.end()) return;
  const std::string tabId = found->first;
  CefRefPtr<CefJSDialogCallback> callback = std::move(found->second.callback);
  const bool offered = found->second.offerMute;
  pageDialogs.erase(found);
  if (mute && offered) pageDialogCounts[tabId].muted = true;
  if (sheetMode == kPageDialogSheet && JsonGetInt(sheetPayload, "id", 0) == id) CloseSheet(true);
  if (callback) callback->Continue(accept, accept ? text : std::string());
}

void BrowserController::DropPageDialog(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  auto found = pageDialogs.find(tabId);
  if (found == pageDialogs.end()) return;
  AnswerPageDialog(found->second.id, false, "", false);
}

void BrowserController::OnPageAddressForDialogs(const std::string& tabId, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  auto count = pageDialogCounts.find(tabId);
  if (count == pageDialogCounts.end() || count->second.page == PageOf(url)) return;
  pageDialogCounts.erase(count);
  DropPageDialog(tabId);
}

void BrowserController::OnSheetClosedForPageDialogs(const std::string& mode) {
  CEF_REQUIRE_UI_THREAD();
  if (mode == kPageDialogSheet || pageDialogs.empty()) return;
  PostUiTask([] {
    if (BrowserController* controller = Instance()) controller->ShowActiveTabPageDialog();
  });
}

}  // namespace quorl
