// The session cookie tool: reads, sets and deletes the cookies one tab sees
// through the Network domain on the tab's own browser, and clears the jar of
// the tab's session. The tab is the one readiness resolved; every reply names
// it and its session. UI thread.
//
// "clear" empties every request context of the tab's session (the account,
// or the workspace with its proxied groups, which share one jar) and nothing
// else: an account inside the workspace keeps its own jar. It answers once
// every deletion has finished.
#include "browser/browser_controller.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/mcp_tools_internal.h"
#include "browser/space_profiles.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"

namespace quorl {
namespace {

// Empties the session's jar: every context that shares it (the account's
// or workspace's own, and those of its folders with their own proxy), with
// the session's cookie sharing told to forget the cookies, so none comes
// back. Other sessions' jars are not touched.
void ClearSessionJar(BrowserController& controller, CefRefPtr<CefBrowser> browser, const std::string& sessionId,
                     std::function<void(bool ok)> reply) {
  if (controller.profiles) return controller.profiles->ClearSessionCookies(sessionId, std::move(reply));
  controller.SendDevToolsMethod(browser, "Network.clearBrowserCookies", nullptr,
                                [reply](bool ok, const json&) { reply(ok); }, DevToolsCaller::kOutside);
}

void RunCookies(McpToolContext& context, const json& args, ToolDone done) {
  const std::string requested = ToolTabId(context, args);
  EnsureTabBrowserReady(requested, kPageReadyBudgetMs, [args, done](const std::string& tabId,
                                                                    const std::string& error) {
    if (!error.empty()) return done(MakeToolError(error));
    BrowserController* controller = BrowserController::Instance();
    const Tab* tab = controller ? controller->model.FindTab(tabId) : nullptr;
    TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
    if (!tab || !runtime || !runtime->browser) return done(MakeToolError("Tab browser not ready"));
    const std::string sessionId = controller->model.SessionIdForTab(*tab);
    const std::string action = JsonGetString(args, "action", "get");
    const std::string url = JsonGetString(args, "url", "");
    const std::string domain = JsonGetString(args, "domain", "");
    const std::string name = JsonGetString(args, "name", "");
    json payload{{"ok", true}, {"tabId", tabId}, {"sessionId", sessionId}};

    if (action == "clear") {
      return ClearSessionJar(*controller, runtime->browser, sessionId, [payload, done](bool ok) mutable {
        if (!ok) return done(MakeToolError("Could not clear the cookies of session " + payload["sessionId"].get<std::string>()));
        payload["cleared"] = true;
        done(MakeToolResult(payload, false));
      });
    }
    if (action == "get") {
      json params = json::object();
      if (!url.empty()) params["urls"] = json::array({url});
      return controller->SendDevToolsMethod(
          runtime->browser, "Network.getCookies", cef_engine::DictionaryFromJson(params),
          [payload, name, domain, done](bool ok, const json& reply) mutable {
            if (!ok) return done(MakeToolError("Network.getCookies failed"));
            json kept = json::array();
            for (const json& cookie : JsonGetArray(reply, "cookies")) {
              if (!name.empty() && JsonGetString(cookie, "name", "") != name) continue;
              if (!domain.empty() && JsonGetString(cookie, "domain", "").find(domain) == std::string::npos) continue;
              kept.push_back(cookie);
            }
            payload["cookies"] = std::move(kept);
            done(MakeToolResult(payload, false));
          },
          DevToolsCaller::kOutside);
    }
    if (action != "set" && action != "delete") return done(MakeToolError("Unknown cookie action: " + action));
    if (name.empty()) return done(MakeToolError("Missing cookie 'name'"));
    json params{{"name", name}};
    if (!url.empty()) {
      params["url"] = url;
    } else if (domain.empty()) {
      params["url"] = tab->url;
    }
    if (!domain.empty()) params["domain"] = domain;
    const bool isSet = action == "set";
    if (isSet) {
      params["value"] = JsonGetString(args, "value", "");
      params["path"] = JsonGetString(args, "path", "/");
      if (args.contains("secure")) params["secure"] = JsonGetBool(args, "secure", false);
      if (args.contains("httpOnly")) params["httpOnly"] = JsonGetBool(args, "httpOnly", false);
      if (args.contains("sameSite")) params["sameSite"] = JsonGetString(args, "sameSite", "");
    }
    controller->SendDevToolsMethod(
        runtime->browser, isSet ? "Network.setCookie" : "Network.deleteCookies",
        cef_engine::DictionaryFromJson(params),
        [payload, isSet, name, done](bool ok, const json& reply) mutable {
          // A refused cookie (a bad domain, a secure cookie for a plain
          // address) is a failed call, not a result that happens to say no.
          const bool refused = isSet && reply.is_object() && reply.value("success", json(true)) == json(false);
          if (!ok || refused) {
            const std::string why = ok ? "the browser refused it" : JsonGetString(reply, "message", "");
            return done(MakeToolError(std::string(isSet ? "Could not set cookie '" : "Could not delete cookie '") +
                                      name + "'" + (why.empty() ? "" : ": " + why)));
          }
          done(MakeToolResult(payload, false));
        },
        DevToolsCaller::kOutside);
  });
}

}  // namespace

bool RunCookieTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done) {
  if (name != "ombrix_session_cookies") return false;
  RunCookies(context, args, std::move(done));
  return true;
}

}  // namespace quorl
