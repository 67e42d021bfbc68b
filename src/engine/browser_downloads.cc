// Downloads a browser starts itself. Chromium has no download command: a
// link with the download attribute, clicked in the page, starts one that
// the page's profile and cookies carry; the context's DownloadTracker
// reports it like any other.
#include "engine/browser_impl.h"

#include "engine/cef_task.h"
#include "engine/scheme_mapping.h"

namespace cef_engine {

using json = nlohmann::json;

void BrowserImpl::StartDownload(const CefString& url) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  const std::string script = "(() => { const a = document.createElement('a'); a.href = " +
                             json(ToWireUrl(url.ToString())).dump() +
                             "; a.download = ''; a.style.display = 'none'; document.documentElement.appendChild(a);"
                             " a.click(); a.remove(); return true; })()";
  Evaluate(script, 0);
}

}  // namespace cef_engine
