// The proxy, update and MCP commands of the UI pages. Each hands its
// arguments to one operation of the proxy manager, the update manager, the
// MCP server or the controller, and passes the operation's result on
// unchanged (a boolean as a JSON boolean). The direct commands answer when
// their operation calls back, on the UI thread.
//
// Secrets stay out of what the pages receive unasked: the MCP status carries
// no token, and a node's full share link (with its password) or a
// subscription's full address is given only to the explicit commands
// "mcp.token", "proxy.shareLink" and "proxy.subUrl", which the settings page
// calls for display or copy.
//
// Editing a node ("proxy.nodeUpsert") starts from the stored node: a member
// the request leaves out keeps its stored value, so a page that edits the
// published members never wipes the password, transport or TLS fields the
// state does not publish.
#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"
#include "browser/ui_secrets.h"

namespace quorl {
namespace {

// The node's editable members under the names UpsertNode reads.
json NodeEditMembers(const ProxyNode& node) {
  return {{"id", node.id},
          {"name", node.name},
          {"type", node.type},
          {"server", node.server},
          {"port", node.port},
          {"username", node.username},
          {"password", node.password},
          {"uuid", node.uuid},
          {"cipher", node.cipher},
          {"network", node.network},
          {"tls", node.tls},
          {"sni", node.sni},
          {"wsHost", node.ws_host},
          {"wsPath", node.ws_path},
          {"insecure", node.insecure},
          {"subscriptionId", node.subscription_id}};
}

// The request over the stored node of the same id (request members win);
// the request alone for a new node.
json MergedNodeEdit(const ProxyManager& proxies, const json& request) {
  const std::string id = JsonGetString(request, "id", "");
  if (id.empty()) return request;
  for (const ProxyNode& node : proxies.State().nodes) {
    if (node.id != id) continue;
    json merged = NodeEditMembers(node);
    for (const auto& [key, value] : request.items()) merged[key] = value;
    return merged;
  }
  return request;
}

CefRequestContext* ContextOf(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  return host ? host->GetRequestContext().get() : nullptr;
}

}  // namespace

void RegisterProxyCommands(UiBridge& bridge, BrowserController* controller) {
  using Bridge = UiBridge;
  using Reply = UiBridge::Reply;

  bridge.Add("update.check", Bridge::WrapActionHandler([controller](const json&) { controller->CheckForUpdates(); }));
  bridge.Add("update.download", Bridge::WrapActionHandler([controller](const json&) {
               if (controller->updates) controller->updates->Download();
             }));
  bridge.Add("update.cancel", Bridge::WrapActionHandler([controller](const json&) {
               if (controller->updates) controller->updates->Cancel();
             }));
  bridge.Add("update.install", Bridge::WrapActionHandler([controller](const json&) { controller->InstallUpdate(); }));
  bridge.Add("update.openPage", Bridge::WrapActionHandler([controller](const json&) { controller->OpenUpdatePage(); }));

  bridge.Add("proxy.setTarget", Bridge::WrapActionHandler([controller](const json& request) {
               const std::string kind = JsonGetString(request, "kind", "");
               const std::string rule = JsonGetString(request, "proxy", "");
               if (kind == "folder") {
                 controller->SetFolderProxy(JsonGetString(request, "id", ""), rule);
               } else if (kind == "space") {
                 controller->SetSpaceProxy(JsonGetString(request, "id", ""), rule);
               } else if (kind == "global" && controller->proxies) {
                 controller->proxies->SetConfig("defaultProxy", json(rule));
               }
             }));
  bridge.Add("proxy.import", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    if (!controller->proxies) return reply(json{{"ok", false}, {"code", "proxy.unavailable"}});
    controller->proxies->Import(JsonGetString(request, "input", ""), JsonGetString(request, "group", ""), reply);
  });
  bridge.Add("proxy.nodeUpsert", Bridge::WrapValueHandler([controller](const json& request) -> json {
               if (!controller->proxies) return {{"ok", false}, {"code", "proxy.unavailable"}};
               return controller->proxies->UpsertNode(MergedNodeEdit(*controller->proxies, request));
             }));
  bridge.Add("proxy.nodeRemove", Bridge::WrapValueHandler([controller](const json& request) {
               return json(controller->proxies && controller->proxies->RemoveNode(JsonGetString(request, "id", "")));
             }));
  bridge.Add("proxy.nodeClear", Bridge::WrapActionHandler([controller](const json& request) {
               if (controller->proxies) controller->proxies->ClearNodes(JsonGetString(request, "subscriptionId", ""));
             }));
  bridge.Add("proxy.subAdd", [controller](const json& request, CefRefPtr<CefBrowser> browser, Reply reply) {
    if (!controller->proxies) return reply(json{{"ok", false}, {"code", "proxy.unavailable"}});
    controller->proxies->AddSubscription(JsonGetString(request, "url", ""), JsonGetString(request, "name", ""),
                                         ContextOf(browser), reply);
  });
  bridge.Add("proxy.subRefresh", [controller](const json& request, CefRefPtr<CefBrowser> browser, Reply reply) {
    if (!controller->proxies) return reply(json{{"ok", false}, {"code", "proxy.unavailable"}});
    controller->proxies->RefreshSubscription(JsonGetString(request, "id", ""), ContextOf(browser), reply);
  });
  bridge.Add("proxy.subRemove", Bridge::WrapValueHandler([controller](const json& request) {
               return json(controller->proxies &&
                           controller->proxies->RemoveSubscription(JsonGetString(request, "id", ""),
                                                                   JsonGetBool(request, "deleteNodes", true)));
             }));
  // The subscription switch: "value" must be a JSON boolean.
  bridge.Add("proxy.subEnable", Bridge::WrapValueHandler([controller](const json& request) {
               const json* value = request.contains("value") ? &request["value"] : nullptr;
               if (!controller->proxies || !value || !value->is_boolean()) return json(false);
               return json(controller->proxies->SetSubscriptionEnabled(JsonGetString(request, "id", ""),
                                                                       value->get<bool>()));
             }));
  bridge.Add("proxy.setConfig", Bridge::WrapValueHandler([controller](const json& request) {
               if (!controller->proxies || !request.contains("value")) return json(false);
               return json(controller->proxies->SetConfig(JsonGetString(request, "key", ""), request["value"]));
             }));
  bridge.Add("proxy.test", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    if (!controller->proxies) return reply(json{{"ok", false}, {"code", "proxy.unavailable"}});
    controller->proxies->TestLatency(JsonGetString(request, "id", ""), reply);
  });
  bridge.Add("proxy.detectLocal", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    if (!controller->proxies) return reply(json{{"ok", false}, {"code", "proxy.unavailable"}});
    controller->proxies->DetectLocalClients(JsonGetBool(request, "autoAdd", true), reply);
  });
  bridge.Add("proxy.checkIp", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    controller->CheckExitIp(JsonGetString(request, "spaceId", ""), JsonGetString(request, "folderId", ""), reply);
  });
  // Explicit requests of the settings page for what the state leaves out.
  bridge.Add("proxy.shareLink", Bridge::WrapValueHandler([controller](const json& request) {
               return json(controller->proxies ? controller->proxies->ShareLink(JsonGetString(request, "id", ""))
                                               : std::string());
             }));
  bridge.Add("proxy.subUrl", Bridge::WrapValueHandler([controller](const json& request) {
               const std::string id = JsonGetString(request, "id", "");
               if (controller->proxies) {
                 for (const ProxySubscription& sub : controller->proxies->State().subscriptions) {
                   if (sub.id == id) return json(sub.url);
                 }
               }
               return json("");
             }));

  bridge.Add("mcp.setConfig", Bridge::WrapValueHandler([controller](const json& request) -> json {
               McpServer* mcp = controller->mcp.get();
               if (!mcp) return json::object();
               if (request.contains("enabled")) mcp->SetEnabled(JsonGetBool(request, "enabled", true));
               if (request.contains("port")) mcp->SetPort(UiInt(request, "port", 19527));
               if (JsonGetBool(request, "resetToken", false)) mcp->RegenerateToken();
               return McpStatusForUi(*mcp);
             }));
  bridge.Add("mcp.token", Bridge::WrapValueHandler([controller](const json&) {
               return json(controller->mcp ? JsonGetString(controller->mcp->StatusJson(), "token", "") : "");
             }));
  bridge.Add("mcp.call", [controller](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    if (!controller->mcp) {
      return reply(json{{"jsonrpc", "2.0"},
                        {"id", request.contains("id") ? request["id"] : json(nullptr)},
                        {"error", {{"code", -32603}, {"message", "MCP server not available"}}}});
    }
    controller->mcp->HandleRpcOnUiThread(request, reply);
  });
}

}  // namespace quorl
