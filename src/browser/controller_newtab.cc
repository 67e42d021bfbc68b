// The controller's side of the new-tab page: it rebuilds the data document
// of every workspace and account after each state flush and before a tab
// opens the page, and pushes a changed localisation state into the open
// new-tab pages. The documents and their store are in newtab_data.h; the
// scheme handler that serves them is in newtab_scheme.h. UI thread.
#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"
#include "browser/i18n.h"
#include "browser/newtab_data.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

void BrowserController::PushNewTabState() {
  CEF_REQUIRE_UI_THREAD();
  auto scopesOf = [this](const std::string& spaceId) { return HistoryScopesOf(spaceId); };
  for (auto& [id, text] : BuildNewTabDocuments(model, history, I18n::Snapshot(), scopesOf)) {
    SetNewTabData(id, std::move(text));
  }
}

void BrowserController::PushNewTabLocale() {
  CEF_REQUIRE_UI_THREAD();
  if (!I18n::Rebuild(model.settings)) return;
  if (extensions) extensions->Relocalize();
  PushNewTabState();
  // The serialised state is JSON, so no text of it can leave the argument.
  const std::string script =
      "window.quorlNewTabLocale&&window.quorlNewTabLocale(" + JsonDump(I18n::Snapshot()) + ");";
  for (auto& [tabId, runtime] : tabs) {
    if (!runtime.browser) continue;
    CefRefPtr<CefFrame> frame = runtime.browser->GetMainFrame();
    if (frame && IsNewTabUrl(frame->GetURL().ToString())) frame->ExecuteJavaScript(script, "", 0);
  }
  PushState();
}

}  // namespace quorl
