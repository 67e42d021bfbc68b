/*
 * Answers a request on the new-tab host in three steps: it takes the path out of the URL, decides
 * from the asking frame whether to answer, then picks a UI file or builds the data script. A null
 * handler is the refusal at each step.
 */
#include "browser/newtab_scheme.h"

#include "browser/controller_tabs.h"
#include "browser/newtab_data.h"
#include "browser/ui_scheme.h"
#include "engine/cef_browser.h"
#include "engine/cef_parser.h"
#include "engine/cef_request.h"

namespace quorl {

CefRefPtr<CefResourceHandler> NewTabSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 const CefString& scheme_name,
                                                                 CefRefPtr<CefRequest> request) {
  CefURLParts parts;
  if (!request || !CefParseURL(request->GetURL(), parts)) return nullptr;
  std::string path = parts.path.ToString();
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const bool mainFrame = request->GetResourceType() == RT_MAIN_FRAME;

  // Who asks: the new-tab page itself, or the address bar. Anything else
  // (a web page's script tag or frame) is refused.
  const std::string frameUrl = frame ? frame->GetURL().ToString() : std::string();
  bool allowed;
  if (!frameUrl.empty()) {
    allowed = IsNewTabUrl(frameUrl) || mainFrame;
  } else {
    // A frame without a URL yet is judged by the request's first-party URL.
    allowed = mainFrame || IsNewTabUrl(request->GetFirstPartyForCookies().ToString());
  }
  if (!allowed) return nullptr;

  // A top-level load of data.js ends here, before the branch that would serve it.
  if (mainFrame) return path == "index.html" ? ServeUiFile("newtab/index.html") : nullptr;
  if (path == "data.js") {
    // The store is read at each request, so a reload gets the latest document.
    return MakeStringResourceHandler(kNewTabDataScriptPrefix + NewTabDataFor(dataId) + ";", "text/javascript");
  }
  if (path.rfind("shared/", 0) == 0 || path.rfind("vendor/", 0) == 0) return ServeUiFile(path);
  // "a.css" becomes "newtab/a.css", while "shared/a.css" keeps its path above.
  return ServeUiFile("newtab/" + path);
}

}  // namespace quorl
