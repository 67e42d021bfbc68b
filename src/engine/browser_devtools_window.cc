// The DevTools window of a browser: Chromium's own DevTools frontend page
// (served from its resources as devtools://devtools/bundled/inspector.html)
// in a browser of the inspected page's context, joined to this page through
// a relay of ours (devtools_frontend_relay.h), so no remote-debugging port
// is ever opened. One window at a time per browser; it closes with the
// inspected page, and the relay ends when either the page or the frontend
// goes. UI thread.
#include "engine/browser_impl.h"
#include "engine/browser_view_bridge.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/context_host.h"
#include "engine/devtools_frontend_relay.h"

namespace cef_engine {

void BrowserImpl::ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                               const CefBrowserSettings& settings, const CefPoint& inspect_element_at) {
  CEF_REQUIRE_UI_THREAD();
  if (HasDevTools()) {
    if (CefBrowserView* view = devtools_browser_->view()) view->RequestFocus();
    return;
  }
  CloseDevTools();  // what is left of a window whose page has gone
  DevToolsConnection* connection = host_->connection();
  if (!live() || !connection) {
    LOG(WARNING) << "no DevTools window for a page that is not open";
    return;
  }
  auto relay = std::make_unique<DevToolsFrontendRelay>(
      connection->GetWeakPtr(), target_id_, WhileOpen([](BrowserImpl* self) { self->CloseDevTools(); }));
  // (0, 0) is "no point": the window opens on the page as a whole.
  if (inspect_element_at.x != 0 || inspect_element_at.y != 0) {
    relay->InspectElementAt(inspect_element_at.x, inspect_element_at.y);
  }
  if (!relay->Start()) {
    LOG(WARNING) << "the DevTools window could not open its loopback endpoint";
    return;
  }
  const std::string url = relay->FrontendUrl();
  devtools_relay_ = std::move(relay);
  devtools_browser_ = OpenDevToolsView(this, url, client, settings);
  if (!devtools_browser_) {
    LOG(WARNING) << "the DevTools window's page could not be created";
    devtools_relay_.reset();
  }
}

void BrowserImpl::CloseDevTools() {
  CEF_REQUIRE_UI_THREAD();
  devtools_relay_.reset();
  CefRefPtr<BrowserImpl> devtools = std::move(devtools_browser_);
  devtools_browser_ = nullptr;
  if (devtools && devtools->state_ != LifeState::kClosed) devtools->CloseBrowser(true);
}

bool BrowserImpl::HasDevTools() {
  CEF_REQUIRE_UI_THREAD();
  return devtools_browser_ && devtools_browser_->state_ != LifeState::kClosed && devtools_relay_;
}

}  // namespace cef_engine
