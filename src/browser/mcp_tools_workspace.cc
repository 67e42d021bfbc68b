// The state, workspace and folder tools: one picture of the browser, and the
// workspace and folder edits, answered once workspace.json holds them. UI
// thread. The state carries the MCP status without its token and the proxy
// state without credentials.
#include "browser/browser_controller.h"
#include "browser/mcp_tools_internal.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"

namespace quorl {

// Used by the workspace and folder edits once the model has changed. The reply passes from the UI
// thread to the file thread and back, so it is taken by value and `done` is copied into each task;
// nothing here may hold a reference to the caller's locals. With no controller there is nothing to
// write, and the reply goes out unchanged.
void AnswerWhenWorkspaceSaved(json result, const ToolDone& done) {
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return done(MakeToolResult(result, false));
  controller->SaveNow(false);
  // The file thread runs its tasks in order: this one runs once that write
  // is over, and its answer on the UI thread comes after the write's own
  // result (OnSessionFileWritten), which says whether the file holds it.
  PostTask(TID_FILE_USER_BLOCKING, [result = std::move(result), done] {
    // Back on the UI thread because the controller is read there. The reply is copied, not moved,
    // since the enclosing lambda is const; `mutable` lets this copy take the extra keys below.
    PostUiTask([result, done]() mutable {
      BrowserController* now = BrowserController::Instance();
      if (!now) return;
      // A failed write leaves "ok" true, because the edit does stand in memory. "saved" appears
      // only here and only as false, so a reply without that key means no failure was known.
      if (now->workspaceSaveFailing) {
        result["saved"] = false;
        result["warning"] =
            "The change is made but not saved yet: workspace.json could not be written (is the disk full?). It is "
            "saved once the file can be written; until then it is lost if the browser stops.";
      }
      done(MakeToolResult(result, false));
    });
  });
}

namespace {

// The selected folder while it exists in the active workspace, else "".
std::string SelectedFolderId(const BrowserController& controller) {
  // The stored id can outlast its folder or belong to another workspace. With workspace A active
  // and a folder of workspace B selected, the answer is "", as it is when the id finds no folder.
  const Folder* folder = controller.model.FindFolder(controller.selectedFolderId);
  return folder && folder->space_id == controller.model.active_space_id ? folder->id : "";
}

// "proxy" is the workspace's own setting as stored, while "resolvedProxy" is worked out by
// DescribePlaceRoute for the workspace with no folder given. The two can differ, so a client
// should not read one for the other.
json SpaceEntry(const McpToolContext& context, const Space& space) {
  const Workspace& model = context.controller.model;
  return json{{"id", space.id},
              {"name", space.name},
              {"color", space.color},
              {"icon", space.icon},
              {"active", space.id == model.active_space_id},
              {"proxy", space.proxy},
              {"resolvedProxy", DescribePlaceRoute(context, space.id, "")},
              {"tabCount", model.TabsInSpaceOrder(space.id).size()}};
}

// `selected` for the state's entries; without it the entry carries the colour.
json FolderEntry(const McpToolContext& context, const Folder& folder, const std::string* selected) {
  const Workspace& model = context.controller.model;
  json entry{{"id", folder.id},
             {"spaceId", folder.space_id},
             {"parentId", folder.parent_id},
             {"name", folder.name},
             {"isolated", folder.isolated},
             {"kind", folder.isolated ? "account" : "group"},
             {"collapsed", folder.collapsed},
             {"proxy", folder.proxy},
             {"resolvedProxy", DescribePlaceRoute(context, folder.space_id, folder.id)},
             {"tabCount", model.TabsInFolderTree(folder.id).size()}};
  // The null pointer is the switch between the two shapes: RunGetState passes the selected id, the
  // folder list passes nullptr. An empty string is not null; it still gives the "selected" key,
  // false for every folder that has an id.
  if (selected) {
    entry["selected"] = folder.id == *selected;
  } else {
    entry["color"] = folder.color;
  }
  return entry;
}

json SpaceEntries(const McpToolContext& context) {
  json spaces = json::array();
  for (const Space& space : context.controller.model.spaces) spaces.push_back(SpaceEntry(context, space));
  return spaces;
}

// The MCP status as agents see it: the bearer token is no business of a
// client that is already connected, and would end up in its transcripts.
json AgentSafeMcpStatus(const BrowserController& controller) {
  // An empty object keeps "mcp" an object in the state even when there is no MCP server to ask.
  if (!controller.mcp) return json::object();
  json status = controller.mcp->StatusJson();
  status.erase("token");
  return status;
}

// Everything but the proxy part is gathered in this call; the proxy part may come later through a
// callback. "tabs" and "proxy" are left out altogether, not sent empty, when their flag is false.
void RunGetState(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  const Workspace& model = controller.model;
  const std::string selected = SelectedFolderId(controller);
  json folders = json::array();
  // Folders come grouped by workspace, in the order of the model's workspaces, and within each in
  // the order FoldersInOrder gives.
  for (const Space& space : model.spaces) {
    for (const Folder* folder : model.FoldersInOrder(space.id)) folders.push_back(FolderEntry(context, *folder, &selected));
  }
  json state{{"ok", true},
             {"activeSpaceId", model.active_space_id},
             {"activeTabId", model.ActiveTabId()},
             {"selectedFolderId", selected},
             {"spaces", SpaceEntries(context)},
             {"folders", std::move(folders)},
             {"mcp", AgentSafeMcpStatus(controller)}};
  if (JsonGetBool(args, "includeTabs", true)) {
    json tabs = json::array();
    for (const Tab& tab : model.tabs) tabs.push_back(TabToJson(context, tab));
    state["tabs"] = std::move(tabs);
  }
  if (JsonGetBool(args, "includeProxy", true) && controller.proxies) {
    // The callback owns the finished state and a copy of `done`, and does not touch `context` or
    // `args`, which are only borrowed for this call. The tabs and folders are therefore those of
    // the moment of the call, whenever the proxy state arrives.
    return controller.proxies->WhenAgentStateReady([done, state = std::move(state)](json proxy) mutable {
      state["proxy"] = std::move(proxy);
      done(MakeToolResult(state, false));
    });
  }
  done(MakeToolResult(state, false));
}

// "create" and "list" are handled before the workspace lookup because they need no existing
// target. The actions after it can rely on `spaceId` naming a workspace in the model.
void RunSpaceManage(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  Workspace& model = controller.model;
  const std::string action = JsonGetString(args, "action", "list");
  if (action == "create") {
    const std::string name = JsonGetString(args, "name", "New Workspace");
    const std::string proxy = JsonGetString(args, "proxy", "");
    const std::string id = controller.CreateSpace(name, JsonGetString(args, "color", "#4B7BEC"),
                                          JsonGetString(args, "icon", "i:briefcase"), proxy);
    if (id.empty()) return done(MakeToolError("Could not create workspace (invalid arguments)"));
    return AnswerWhenWorkspaceSaved(json{{"ok", true}, {"spaceId", id}, {"name", name}, {"proxy", proxy}}, done);
  }
  if (action == "list") {
    return done(MakeToolResult(
        json{{"ok", true}, {"activeSpaceId", model.active_space_id}, {"spaces", SpaceEntries(context)}}, false));
  }
  // Without a "spaceId" the active workspace is the target, for "delete" as well.
  const std::string spaceId = JsonGetString(args, "spaceId", model.active_space_id);
  if (!model.FindSpace(spaceId)) return done(MakeToolError("Workspace not found: " + spaceId));
  if (action == "activate") {
    controller.ActivateSpace(spaceId);
    return AnswerWhenWorkspaceSaved(json{{"ok", true}, {"activeSpaceId", model.active_space_id}}, done);
  }
  if (action == "update") {
    // Only keys present in the call are set, so {"name": "Work"} leaves colour, icon and proxy out
    // of the update. A key given as "" is still passed on as an empty value.
    SpaceUpdate update;
    if (args.contains("name")) update.name = JsonGetString(args, "name", "");
    if (args.contains("color")) update.color = JsonGetString(args, "color", "");
    if (args.contains("icon")) update.icon = JsonGetString(args, "icon", "");
    if (args.contains("proxy")) update.proxy = JsonGetString(args, "proxy", "");
    controller.UpdateSpace(spaceId, update);
    return AnswerWhenWorkspaceSaved(json{{"ok", true}, {"spaceId", spaceId}}, done);
  }
  if (action == "delete") {
    // Keeps at least one workspace in the model: with two, one may go; with one, the call ends
    // here before anything changes.
    if (model.spaces.size() <= 1) return done(MakeToolError("Cannot delete the last remaining workspace"));
    controller.DeleteSpace(spaceId);
    // The active id is read after the deletion, so it names the workspace that is active now,
    // which matters when the deleted one was active.
    return AnswerWhenWorkspaceSaved(
        json{{"ok", true}, {"deletedSpaceId", spaceId}, {"activeSpaceId", model.active_space_id}}, done);
  }
  done(MakeToolError("Unknown space action: " + action));
}

// "create", "list" and "select" run before the folder lookup; "update", "collapse" and "delete"
// need a folder that exists. An unknown action is therefore reported as such only when its folder
// is found.
void RunFolderManage(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  Workspace& model = controller.model;
  const std::string action = JsonGetString(args, "action", "list");
  const std::string spaceId = JsonGetString(args, "spaceId", model.active_space_id);
  if (action == "create") {
    const bool isolated = JsonGetBool(args, "isolated", false);
    const std::string name = JsonGetString(args, "name", isolated ? "Account" : "Group");
    const std::string proxy = JsonGetString(args, "proxy", "");
    const std::string id = controller.CreateFolder(spaceId, name, {}, isolated, JsonGetString(args, "color", "#4B7BEC"),
                                           JsonGetString(args, "openUrl", ""), JsonGetString(args, "parentId", ""),
                                           proxy);
    if (id.empty()) return done(MakeToolError("Could not create folder/account"));
    return AnswerWhenWorkspaceSaved(json{{"ok", true},
                                         {"folderId", id},
                                         {"spaceId", spaceId},
                                         {"name", name},
                                         {"isolated", isolated},
                                         {"proxy", proxy}},
                                    done);
  }
  if (action == "list") {
    // Read again with an empty default, since `spaceId` above falls back to the active workspace.
    // With no "spaceId" in the call, two workspaces holding 2 and 3 folders list all 5.
    const std::string only = JsonGetString(args, "spaceId", "");
    json folders = json::array();
    for (const Space& space : model.spaces) {
      if (!only.empty() && only != space.id) continue;
      for (const Folder* folder : model.FoldersInOrder(space.id)) folders.push_back(FolderEntry(context, *folder, nullptr));
    }
    return done(MakeToolResult(
        json{{"ok", true}, {"selectedFolderId", SelectedFolderId(controller)}, {"folders", std::move(folders)}},
        false));
  }
  const std::string folderId = JsonGetString(args, "folderId", "");
  if (action == "select") {
    controller.SelectFolder(folderId);
    // The selection is read back, not echoed from the call, so an id that finds no folder in the
    // active workspace answers "".
    return done(MakeToolResult(json{{"ok", true}, {"selectedFolderId", SelectedFolderId(controller)}}, false));
  }
  if (!model.FindFolder(folderId)) return done(MakeToolError("Folder/Account not found: " + folderId));
  if (action == "update") {
    // Each key present is its own controller call, in this order; the reply then waits for a
    // single save covering them all.
    if (args.contains("name")) controller.RenameFolder(folderId, JsonGetString(args, "name", ""));
    if (args.contains("color")) controller.UpdateFolder(folderId, JsonGetString(args, "color", ""));
    if (args.contains("proxy")) controller.SetFolderProxy(folderId, JsonGetString(args, "proxy", ""));
    return AnswerWhenWorkspaceSaved(json{{"ok", true}, {"folderId", folderId}}, done);
  }
  if (action == "collapse") {
    // Despite its name the action works both ways: "collapsed": false expands the folder, and
    // leaving the key out collapses it.
    const bool collapsed = JsonGetBool(args, "collapsed", true);
    controller.SetFolderCollapsed(folderId, collapsed);
    return AnswerWhenWorkspaceSaved(json{{"ok", true}, {"folderId", folderId}, {"collapsed", collapsed}}, done);
  }
  if (action == "delete") {
    controller.DeleteFolder(folderId, JsonGetBool(args, "closeTabs", true));
    return AnswerWhenWorkspaceSaved(json{{"ok", true}, {"deletedFolderId", folderId}}, done);
  }
  done(MakeToolError("Unknown folder action: " + action));
}

}  // namespace

// The comma runs the handler and then yields true, which means the name was recognised, not that
// the tool succeeded; the outcome goes through `done`, possibly after this returns. On false,
// `done` has not been called.
bool RunWorkspaceTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done) {
  if (name == "ombrix_get_state") return RunGetState(context, args, done), true;
  if (name == "ombrix_space_manage") return RunSpaceManage(context, args, done), true;
  if (name == "ombrix_folder_manage") return RunFolderManage(context, args, done), true;
  return false;
}

}  // namespace quorl
