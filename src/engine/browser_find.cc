// Find in page. Chromium has no find command over DevTools: window.find
// moves the selection to the next match, and the match count comes from the
// page's text. The result reaches the client's find handler later, unless
// the browser closed first.
#include "engine/browser_impl.h"

#include "engine/cef_task.h"
#include "platform/json_numbers.h"

namespace cef_engine {

using json = nlohmann::json;

void BrowserImpl::Find(const CefString& search_text, bool forward, bool match_case, bool find_next) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  CefRefPtr<CefFindHandler> handler = client_ ? client_->GetFindHandler() : nullptr;
  const std::string needle = json(search_text.ToString()).dump();
  const std::string script =
      "(() => { const t = " + needle + "; if (!t) return {count: 0, active: 0};"
      " const body = (document.body ? document.body.innerText : '');"
      " const hay = " + std::string(match_case ? "body" : "body.toLowerCase()") +
      "; const n = " + std::string(match_case ? "t" : "t.toLowerCase()") +
      "; let count = 0; for (let i = hay.indexOf(n); i >= 0; i = hay.indexOf(n, i + n.length)) count++;"
      " const found = window.find(t, " + (match_case ? "true" : "false") + ", " + (forward ? "false" : "true") +
      ", true); window.__engineFindActive = found ? ((window.__engineFindActive || 0) % Math.max(count, 1)) + 1 : 0;"
      " return {count, active: window.__engineFindActive}; })()";
  Evaluate(script, 0, WhileOpen([handler](BrowserImpl* self, bool ok, const json& result) {
             if (!handler) return;
             const json value =
                 ok && result.contains("result") ? result["result"].value("value", json::object()) : json();
             // The page can reach what the script counts with: numbers only.
             const int count = platform::JsonNumberAs<int>(value.value("count", json()), 0);
             const int active = platform::JsonNumberAs<int>(value.value("active", json()), 0);
             handler->OnFindResult(self, 1, count, CefRect(), active, true);
           }));
}

void BrowserImpl::StopFinding(bool clear_selection) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  Evaluate(std::string("window.__engineFindActive = 0;") +
               (clear_selection ? " window.getSelection() && window.getSelection().removeAllRanges();" : ""),
           0);
}

}  // namespace cef_engine
