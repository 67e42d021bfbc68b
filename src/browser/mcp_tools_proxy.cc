// The proxy tools: status, routes and protections, tests, and imports, as
// thin calls of the proxy manager and the controller. Protections are
// changed only by real booleans: a "true" or 1 is refused, never read as
// off. What agents see of the proxy state carries no credentials; it is the
// manager's ready agent state (ProxyManager::WhenAgentStateReady), so a
// large store costs the call a few small members, not its nodes.
// UI thread.
#include "browser/browser_controller.h"
#include "browser/mcp_tools_internal.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// A change the manager could not save (and took back).
json UnsavedError(const ProxyManager& proxies) { return MakeToolError(SaveFailureText(proxies.SaveFailure())); }

bool IsOk(const json& result) { return result.is_object() && result.value("ok", json()) == json(true); }

// proxy.json is written off the UI thread, and a write that fails (a full
// disk) takes the change back: a change is answered as done only once it is
// on disk, and otherwise as the error it is.
void AnswerWhenSaved(const json& result, const ToolDone& done) {
  BrowserController* controller = BrowserController::Instance();
  if (!IsOk(result) || !controller || !controller->proxies) return done(MakeToolResult(result, !IsOk(result)));
  controller->proxies->WhenSaved([result, done](bool saved) {
    BrowserController* now = BrowserController::Instance();
    if (!saved && now && now->proxies) return done(UnsavedError(*now->proxies));
    done(MakeToolResult(result, false));
  });
}

void RunStatus(McpToolContext& context, ToolDone& done) {
  const Workspace& model = context.controller.model;
  json routing = json::array();
  for (const Space& space : model.spaces) {
    json folders = json::array();
    for (const Folder* folder : model.FoldersInOrder(space.id)) {
      folders.push_back({{"folderId", folder->id},
                         {"name", folder->name},
                         {"isolated", folder->isolated},
                         {"proxy", folder->proxy},
                         {"resolvedProxy", DescribePlaceRoute(context, space.id, folder->id)}});
    }
    routing.push_back({{"spaceId", space.id},
                       {"name", space.name},
                       {"proxy", space.proxy},
                       {"resolvedProxy", DescribePlaceRoute(context, space.id, "")},
                       {"folders", std::move(folders)}});
  }
  context.controller.proxies->WhenAgentStateReady(
      [done, routing = std::move(routing)](json payload) mutable {
        payload["ok"] = true;
        payload["routing"] = std::move(routing);
        done(MakeToolResult(payload, false));
      });
}

void RunRoute(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  ProxyManager& proxies = *controller.proxies;
  const std::string kind = JsonGetString(args, "targetKind", "");
  const std::string targetId = JsonGetString(args, "targetId", "");
  const std::string proxy = JsonGetString(args, "proxy", "");
  // The route as it stands after the change, against the new default rule.
  auto describe = [&](const std::string& spaceId, const std::string& folderId) {
    McpToolContext now{controller, proxies.State().default_proxy};
    return DescribePlaceRoute(now, spaceId, folderId);
  };
  if (kind == "space") {
    const std::string spaceId = targetId.empty() ? controller.model.active_space_id : targetId;
    if (!controller.model.FindSpace(spaceId)) return done(MakeToolError("Workspace not found: " + spaceId));
    controller.SetSpaceProxy(spaceId, proxy);
    return AnswerWhenWorkspaceSaved(json{{"ok", true},
                                         {"targetKind", "space"},
                                         {"targetId", spaceId},
                                         {"proxy", proxy},
                                         {"resolvedProxy", describe(spaceId, "")}},
                                    done);
  }
  if (kind == "folder") {
    const Folder* folder = controller.model.FindFolder(targetId);
    if (!folder) return done(MakeToolError("Folder/Account not found: " + targetId));
    const std::string spaceId = folder->space_id;
    controller.SetFolderProxy(targetId, proxy);
    return AnswerWhenWorkspaceSaved(json{{"ok", true},
                                         {"targetKind", "folder"},
                                         {"targetId", targetId},
                                         {"proxy", proxy},
                                         {"resolvedProxy", describe(spaceId, targetId)}},
                                    done);
  }
  if (kind == "global") {
    if (!proxies.SetConfig("defaultProxy", json(proxy))) return done(UnsavedError(proxies));
    return AnswerWhenSaved(json{{"ok", true}, {"targetKind", "global"}, {"defaultProxy", proxy}}, done);
  }
  if (kind == "security") {
    // Checked before anything changes, so a refused call changes nothing.
    for (const char* key : {"webrtcProtect", "killSwitch"}) {
      if (args.contains(key) && !args[key].is_boolean()) {
        return done(MakeToolError(std::string("'") + key + "' must be true or false"));
      }
    }
    if (args.contains("bypass") && !args["bypass"].is_string()) {
      return done(MakeToolError("'bypass' must be a string"));
    }
    for (const char* key : {"webrtcProtect", "killSwitch"}) {
      if (args.contains(key) && !proxies.SetConfig(key, json(args[key].get<bool>()))) {
        return done(UnsavedError(proxies));
      }
    }
    if (args.contains("bypass") && !proxies.SetConfig("bypass", json(args["bypass"].get<std::string>()))) {
      return done(UnsavedError(proxies));
    }
    // The state shown is the one asked for; a change taken back is an error.
    return proxies.WhenAgentStateReady(
        [done](json state) { AnswerWhenSaved(json{{"ok", true}, {"proxy", std::move(state)}}, done); });
  }
  done(MakeToolError("Invalid targetKind: " + kind));
}

void RunTest(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  const std::string action = JsonGetString(args, "action", "latency");
  if (action == "latency") {
    return controller.proxies->TestLatency(JsonGetString(args, "nodeId", ""), [done](const json& result) {
      BrowserController* now = BrowserController::Instance();
      if (!now || !now->proxies) {
        json payload = result;
        payload["nodes"] = json::array();
        return done(MakeToolResult(payload, false));
      }
      now->proxies->WhenAgentStateReady([done, result](json state) {
        json payload = result;
        payload["nodes"] = std::move(state["nodes"]);
        done(MakeToolResult(payload, false));
      });
    });
  }
  if (action == "check_ip") {
    return controller.CheckExitIp(JsonGetString(args, "spaceId", controller.model.active_space_id),
                                  JsonGetString(args, "folderId", ""),
                                  [done](const json& result) { done(MakeToolResult(result, false)); });
  }
  if (action == "detect_local") {
    // With autoAdd the clients found are added to the store.
    const bool add = JsonGetBool(args, "autoAdd", true);
    return controller.proxies->DetectLocalClients(add, [done, add](const json& result) {
      if (add) return AnswerWhenSaved(result, done);
      done(MakeToolResult(result, false));
    });
  }
  done(MakeToolError("Unknown proxy test action: " + action));
}

void RunImport(McpToolContext& context, const json& args, ToolDone& done) {
  ProxyManager& proxies = *context.controller.proxies;
  const std::string action = JsonGetString(args, "action", "import_nodes");
  const std::string id = JsonGetString(args, "id", "");
  auto reply = [done](const json& result) { AnswerWhenSaved(result, done); };
  if (action == "import_nodes") {
    return proxies.Import(JsonGetString(args, "input", ""), JsonGetString(args, "group", ""),
                          [reply](const json& answer) {
                            json result = answer;
                            BrowserController* now = BrowserController::Instance();
                            result["totalNodes"] = now && now->proxies ? now->proxies->State().nodes.size() : 0;
                            reply(result);
                          });
  }
  if (action == "add_subscription") {
    return proxies.AddSubscription(JsonGetString(args, "url", ""), JsonGetString(args, "name", ""), nullptr, reply);
  }
  if (action == "refresh_subscription") return proxies.RefreshSubscription(id, nullptr, reply);
  // false is an unknown id, or a change that could not be saved (and was
  // taken back), which the agent is told.
  const int refused = proxies.RefusedChanges();
  const auto answer = [&](bool ok) {
    if (proxies.RefusedChanges() != refused) return done(UnsavedError(proxies));
    if (!ok) return done(MakeToolResult(json{{"ok", false}}, false));
    AnswerWhenSaved(json{{"ok", true}}, done);
  };
  if (action == "remove_subscription") return answer(proxies.RemoveSubscription(id, true));
  if (action == "remove_node") return answer(proxies.RemoveNode(id));
  if (action == "clear_nodes") return answer(proxies.ClearNodes(id));
  done(MakeToolError("Unknown proxy import action: " + action));
}

}  // namespace

bool RunProxyTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done) {
  const bool known = name == "ombrix_proxy_status" || name == "ombrix_proxy_route" || name == "ombrix_proxy_test" ||
                     name == "ombrix_proxy_import";
  if (!known) return false;
  if (!context.controller.proxies) return done(MakeToolError("Proxy manager is not running")), true;
  if (name == "ombrix_proxy_status") RunStatus(context, done);
  if (name == "ombrix_proxy_route") RunRoute(context, args, done);
  if (name == "ombrix_proxy_test") RunTest(context, args, done);
  if (name == "ombrix_proxy_import") RunImport(context, args, done);
  return true;
}

}  // namespace quorl
