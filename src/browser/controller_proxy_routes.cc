// Proxy route application: the workspace model says which rule holds for a
// place, the proxy manager turns it into a proxy configuration, and the
// place's browser profile takes it as its proxy preference. The exit-IP check
// runs through that same profile, once its route is in force, so it sees
// exactly the exit its pages use. UI thread.
#include "browser/browser_controller.h"
#include "engine/cef_response.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

void BrowserController::ApplyProxyRoute(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  if (!profiles || !proxies) return;
  const std::string globalRule = proxies->State().default_proxy;
  ProxyRoute route;
  if (model.FindSpace(id)) {
    route = model.ResolveProxyRoute(id, "", globalRule);
  } else if (const Folder* folder = model.FindFolder(id)) {
    route = model.ResolveProxyRoute(folder->space_id, id, globalRule);
  } else {
    return;
  }
  profiles->SetProxy(id, proxies->ResolveRoute(route));
}

void BrowserController::ApplyProxyRoutesToAll() {
  CEF_REQUIRE_UI_THREAD();
  if (!profiles || !proxies) return;
  for (const std::string& id : model.NetworkContextIds()) ApplyProxyRoute(id);
}

void BrowserController::OnProxiesChanged() {
  CEF_REQUIRE_UI_THREAD();
  ApplyProxyRoutesToAll();
  const bool coreReady = proxies && proxies->CoreReady();
  // Routes point at the core's ports before it listens; Chromium keeps a
  // page that failed on them as an error page (never going direct), and
  // applying the same routes again does not reload it.
  if (coreReady && !proxyCoreWasReady) ReloadTabsFailedOnProxy();
  proxyCoreWasReady = coreReady;
  PushState();
}

void BrowserController::ReloadTabsFailedOnProxy() {
  CEF_REQUIRE_UI_THREAD();
  for (auto& [id, runtime] : tabs) {
    const int error = runtime.mainFrameLoadError;
    if (error != ERR_PROXY_CONNECTION_FAILED && error != ERR_TUNNEL_CONNECTION_FAILED) continue;
    if (!runtime.browser) continue;
    runtime.mainFrameLoadError = 0;
    runtime.browser->Reload();
  }
}

void BrowserController::CheckExitIp(const std::string& spaceId, const std::string& folderId,
                                    std::function<void(const json&)> reply) {
  CEF_REQUIRE_UI_THREAD();
  if (!reply) return;
  if (!profiles || !proxies) {
    PostUiTask([reply = std::move(reply)] { reply(json{{"ok", false}}); });
    return;
  }
  const std::string space = model.FindSpace(spaceId) ? spaceId : model.ActiveSpace()->id;
  const std::string networkId = model.NetworkContextIdFor(space, folderId);
  const std::string sessionId = model.SessionIdFor(space, folderId);
  ApplyProxyRoute(networkId);
  profiles->ReadyContextFor(networkId, sessionId);
  // Waits for the route to be in force: a context still initialising would
  // send the lookup around its proxy.
  profiles->WhenReady(networkId, [reply = std::move(reply)](CefRefPtr<CefRequestContext> context) {
    BrowserController* controller = BrowserController::Instance();
    if (!context || !controller || !controller->proxies) return reply(json{{"ok", false}});
    // The lookup's requests use the context; the reply keeps it alive.
    controller->proxies->CheckExitIp(context.get(), [context, reply](const json& answer) { reply(answer); });
  });
}

}  // namespace quorl
