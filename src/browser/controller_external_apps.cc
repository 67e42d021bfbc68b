// Requests for schemes the browser does not load (mail links, chat and
// meeting applications, ...): dropped, handed to the desktop's handler at
// once, or asked about in the sheet "openapp".
//
// A request may reach an application only right after a real user gesture
// in the very frame that asks (a key press, a link or popup or navigation
// with a user gesture), consumed by the first request of that frame and
// gone after a few seconds. A gesture in the top page does not arm its
// iframes, nor one iframe another. Activating a tab does not count: a page
// can have its popup activated without the user. A blank popup tab that a
// page opened only to navigate to an application uses the gesture of its
// opener's main frame. "Always open" choices are kept per scheme and origin
// of the frame that asked, so a framed page never inherits the top page's
// choice.
//
// Headless no one sees the "openapp" question: a request that would ask is
// answered "no" at once (logged, and kept in the UI state), so the next
// request is decided on its own rather than behind a question nobody can
// answer.
//
// The handler lookup (xdg-mime and desktop entries) and the launch run on
// a file thread; the decision and all state stay on the UI thread.
#include "browser/browser_controller.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

constexpr char kOpenAppSheet[] = "openapp";
// How long after a user gesture a request may still reach an application.
constexpr int64_t kGestureLifetimeNs = 5'000'000'000;

std::string MainFrameId(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
  return main ? main->GetIdentifier().ToString() : std::string();
}

}  // namespace

void BrowserController::OnContentExternalGesture(CefRefPtr<CefBrowser> browser, const std::string& frame_id) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return;
  const int64_t now = MonotonicNowNs();
  std::erase_if(externalGestures, [now](const auto& entry) { return entry.second <= now; });
  externalGestures[{browser->GetIdentifier(), frame_id}] = now + kGestureLifetimeNs;
}

bool BrowserController::TakeExternalGesture(int browserId, const std::string& frameId) {
  auto found = externalGestures.find({browserId, frameId});
  if (found == externalGestures.end()) return false;
  const bool fresh = found->second > MonotonicNowNs();
  externalGestures.erase(found);
  return fresh;
}

void BrowserController::OnOpenExternalLink(CefRefPtr<CefBrowser> browser, const std::string& frame_id,
                                           const std::string& url, const std::string& frame_url) {
  CEF_REQUIRE_UI_THREAD();
  OnExternalProtocol(browser ? browser->GetIdentifier() : 0, frame_id, url, frame_url);
}

void BrowserController::OnProtocolExecution(CefRefPtr<CefBrowser> browser, const std::string& frame_id,
                                            const std::string& url, const std::string& frame_url) {
  CEF_REQUIRE_UI_THREAD();
  OnExternalProtocol(browser ? browser->GetIdentifier() : 0, frame_id, url, frame_url);
}

void BrowserController::OnExternalProtocol(int browserId, const std::string& frameId, const std::string& url,
                                           const std::string& frameUrl) {
  CEF_REQUIRE_UI_THREAD();
  if (closing) return;
  const std::string scheme = UrlScheme(url);
  if (IsBrowserHandledScheme(scheme) || IsBlockedExternalScheme(scheme)) {
    // The request used the frame's gesture, even though it goes nowhere: a
    // later request of that frame needs a gesture of its own.
    TakeExternalGesture(browserId, frameId);
    return;
  }

  int gestureBrowserId = browserId;
  std::string gestureFrameId = frameId;
  for (auto& [tabId, runtime] : tabs) {
    if (!runtime.browser || browserId == 0 || runtime.browser->GetIdentifier() != browserId) continue;
    if (!runtime.openerTabId.empty() && !runtime.committed && model.FindTab(tabId)) {
      // A blank tab a page opened only for this link: it goes, and the
      // gesture that counts is the one in its opener's main frame (the
      // engine does not say which of the opener's frames opened it).
      runtime.skipClosedList = true;
      PostUiTask([id = tabId] {
        if (BrowserController* controller = Instance()) controller->CloseTab(id, false);
      });
      if (TabRuntime* opener = FindTabRuntime(runtime.openerTabId); opener && opener->browser) {
        gestureBrowserId = opener->browser->GetIdentifier();
        gestureFrameId = MainFrameId(opener->browser);
      }
    } else if (model.ActiveTabId() != tabId) {
      return;  // a tab in the background cannot launch an application
    }
    break;
  }
  if (!TakeExternalGesture(gestureBrowserId, gestureFrameId) || sheetMode == kOpenAppSheet) return;

  // Looking the handler up reads the desktop's configuration: off the UI
  // thread, then the decision continues here.
  PostTask(TID_FILE_USER_BLOCKING, [lookup = desktop.handlerName, url, frameUrl] {
    std::string app = lookup ? lookup(url) : std::string();
    PostUiTask([url, frameUrl, app = std::move(app)] {
      if (BrowserController* controller = Instance()) controller->DecideExternalLaunch(url, frameUrl, app);
    });
  });
}

void BrowserController::DecideExternalLaunch(const std::string& url, const std::string& frameUrl,
                                             const std::string& app) {
  CEF_REQUIRE_UI_THREAD();
  if (closing || app.empty() || sheetMode == kOpenAppSheet) return;
  const std::string scheme = UrlScheme(url);
  const std::string origin = SplitUrlOrigin(frameUrl);
  LoadAppLinks(dataDir, appLinks, appLinksLoaded);
  if (scheme == "mailto" || scheme == "news" || scheme == "snews" || HasAppLink(appLinks, scheme, origin)) {
    LaunchExternalUrl(url);
    return;
  }
  if (!desktop.personCanAnswer || !desktop.personCanAnswer()) {
    LOG(WARNING) << "a page of " << (origin.empty() ? std::string("no origin") : origin) << " asked to open a "
                 << scheme << ": link in " << app << "; no one can be asked here, so it is not opened";
    appLinkDeclined = json{{"app", app}, {"origin", origin}, {"scheme", scheme}, {"url", url}};
    PushState();
    return;
  }
  ShowSheet(kOpenAppSheet, json{{"url", url},
                                {"scheme", scheme},
                                {"app", app},
                                {"origin", origin},
                                {"host", HostKeyForMatch(frameUrl)}});
}

void BrowserController::SaveAppLink(const std::string& url, const std::string& origin, bool remember) {
  CEF_REQUIRE_UI_THREAD();
  const std::string scheme = UrlScheme(url);
  if (IsBrowserHandledScheme(scheme) || IsBlockedExternalScheme(scheme)) return;
  CloseSheet(false);
  if (remember && !origin.empty()) RememberAppLink(dataDir, appLinks, appLinksLoaded, url, origin);
  LaunchExternalUrl(url);
}

void BrowserController::LaunchExternalUrl(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  // The application is started from an argument vector, never a shell; a
  // refused launch has no visible effect.
  PostTask(TID_FILE_USER_BLOCKING, [open = desktop.openUrl, url] {
    if (open) open(url);
  });
}

}  // namespace quorl
