// The workspace and folder commands of the UI pages: create, update, move
// and delete workspaces ("space.activate" lives with the tab commands), and
// create, rename, update, move, collapse, select and delete folders. Members
// are read tolerantly: a string member that is absent or not a string is "",
// an "optional" member counts only when it is a string, a boolean only when
// it is a boolean. Every command answers, even when the model refuses (the
// id commands answer "").
#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {
namespace {

// Keeps "left out" apart from "set to empty": {"name": ""} yields an empty string, while a missing
// name or {"name": 5} yields nullopt. The contains test has to come first, because operator[] on a
// const json must not be given a key that is absent.
std::optional<std::string> OptionalStr(const json& request, const char* key) {
  if (!request.contains(key) || !request[key].is_string()) return std::nullopt;
  return request[key].get<std::string>();
}

}  // namespace

// The handlers capture the bare controller pointer and use it on each later request, so the
// controller has to outlive the bridge's use of them.
void RegisterWorkspaceCommands(UiBridge& bridge, BrowserController* controller) {
  bridge.Add("space.create", UiBridge::WrapValueHandler([controller](const json& request) {
        return json(controller->CreateSpace(JsonGetString(request, "name", ""), JsonGetString(request, "color", ""), JsonGetString(request, "icon", ""),
                                            JsonGetString(request, "proxy", "")));
      }));
  bridge.Add("space.update", UiBridge::WrapActionHandler([controller](const json& request) {
        // A request with only "color" leaves the other three fields as nullopt, so UpdateSpace can
        // tell an untouched member from one set to "".
        SpaceUpdate update;
        update.name = OptionalStr(request, "name");
        update.color = OptionalStr(request, "color");
        update.icon = OptionalStr(request, "icon");
        update.proxy = OptionalStr(request, "proxy");
        controller->UpdateSpace(JsonGetString(request, "id", ""), update);
      }));
  bridge.Add("space.delete",
      UiBridge::WrapActionHandler([controller](const json& request) { controller->DeleteSpace(JsonGetString(request, "id", "")); }));
  bridge.Add("space.move", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->MoveSpace(JsonGetString(request, "id", ""), JsonGetString(request, "beforeId", ""));
      }));

  bridge.Add("folder.create", UiBridge::WrapValueHandler([controller](const json& request) {
        std::string url = JsonGetString(request, "openUrl", "");
        // A tab that is found overrides "openUrl", even with nothing: if it shows the new tab
        // page, url becomes empty although the request gave an address. An id that finds no tab
        // leaves "openUrl" in force. The address is copied here, so the tab pointer is not needed
        // once CreateFolder runs.
        if (const Tab* tab = controller->model.FindTab(JsonGetString(request, "openTabId", ""))) {
          url = IsNewTabUrl(tab->url) ? std::string() : tab->url;
        }
        std::vector<std::string> tabIds;
        // Elements that are not strings are dropped without failing the request, and order and
        // repeats are kept: ["a", 7, "b", "a"] becomes a, b, a.
        for (const json& element : JsonGetArray(request, "tabIds")) {
          if (element.is_string()) tabIds.push_back(element.get<std::string>());
        }
        return json(controller->CreateFolder(JsonGetString(request, "spaceId", ""), JsonGetString(request, "name", ""), tabIds,
                                             JsonGetBool(request, "isolated", false), JsonGetString(request, "color", ""), url,
                                             JsonGetString(request, "parentId", ""), JsonGetString(request, "proxy", "")));
      }));
  bridge.Add("folder.rename", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->RenameFolder(JsonGetString(request, "id", ""), JsonGetString(request, "name", ""));
      }));
  bridge.Add("folder.update", UiBridge::WrapActionHandler([controller](const json& request) {
        const std::string id = JsonGetString(request, "id", "");
        // Each member present makes its own controller call, in this order, and an empty string
        // counts as present. The calls do not depend on each other's outcome, and the page gets
        // null whichever of them ran.
        if (auto name = OptionalStr(request, "name")) controller->RenameFolder(id, *name);
        if (auto color = OptionalStr(request, "color")) controller->UpdateFolder(id, *color);
        if (auto proxy = OptionalStr(request, "proxy")) controller->SetFolderProxy(id, *proxy);
      }));
  bridge.Add("folder.move", UiBridge::WrapActionHandler([controller](const json& request) {
        // Unlike the other ids, the parent is passed as an optional, so MoveFolder can distinguish
        // a request that does not mention it from one that sends "".
        controller->MoveFolder(JsonGetString(request, "id", ""), JsonGetString(request, "spaceId", ""), JsonGetString(request, "beforeId", ""),
                               OptionalStr(request, "parentId"));
      }));
  bridge.Add("folder.collapse", UiBridge::WrapActionHandler([controller](const json& request) {
        // This sets a state and does not toggle: without a boolean "value" the folder is set to
        // not collapsed.
        controller->SetFolderCollapsed(JsonGetString(request, "id", ""), JsonGetBool(request, "value", false));
      }));
  bridge.Add("folder.select",
      UiBridge::WrapActionHandler([controller](const json& request) { controller->SelectFolder(JsonGetString(request, "id", "")); }));
  bridge.Add("folder.delete", UiBridge::WrapActionHandler([controller](const json& request) {
        // Closing the tabs has to be asked for with a literal true; a missing or mistyped
        // "closeTabs" passes false.
        controller->DeleteFolder(JsonGetString(request, "id", ""), JsonGetBool(request, "closeTabs", false));
      }));
}

}  // namespace quorl
