// The tab and navigation commands of the UI pages: new, activate, close,
// navigate, move, pin, duplicate, sleep, open-in and reopen; the omnibox
// input; back, forward, reload, stop and zoom on the active tab; the named
// browser commands; and the workspace switch. Each reads its members
// tolerantly and answers (the new tab's id for "tab.new", null for the
// others) even when the operation changes nothing: ids that name nothing are
// simply ignored.
#include <map>

#include "browser/browser_controller.h"
#include "browser/text_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {
namespace {

// The names "command" accepts and the numbered commands they run.
const std::map<std::string, int>& NamedCommands() {
  static const std::map<std::string, int> names = {
      {"newTab", 1},    {"quickSwitch", 3}, {"find", 37},       {"print", 41},      {"settings", 49},
      {"history", 46},  {"bookmarks", 45},  {"downloads", 47},  {"extensions", 48}, {"newSpace", 31},
      {"toggleSidebar", 44}, {"devtools", 43},
  };
  return names;
}

}  // namespace

void RegisterTabCommands(UiBridge& bridge, BrowserController* controller) {
  using Bridge = UiBridge;
  bridge.Add("tab.new", Bridge::WrapValueHandler([controller](const json& request) {
               const std::string input = JsonGetString(request, "input", "");
               const std::string url = input.empty() ? "" : NormalizeUrlInput(input, controller->CurrentSearchUrl());
               return json(controller->NewTab(JsonGetString(request, "spaceId", ""), url, JsonGetBool(request, "foreground", true),
                                              "", JsonGetString(request, "folderId", "")));
             }));
  bridge.Add("omnibox.open", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OpenOmniboxInput(JsonGetString(request, "input", ""), JsonGetBool(request, "inPlace", false),
                                            JsonGetString(request, "login", ""));
             }));
  bridge.Add("tab.activate", Bridge::WrapActionHandler([controller](const json& request) {
               controller->ActivateTab(JsonGetString(request, "id", ""), JsonGetBool(request, "focus", true));
             }));
  bridge.Add("tab.close", Bridge::WrapActionHandler(
                              [controller](const json& request) { controller->CloseTab(JsonGetString(request, "id", ""), true); }));
  bridge.Add("tab.navigate", Bridge::WrapActionHandler([controller](const json& request) {
               controller->NavigateTab(JsonGetString(request, "input", ""), JsonGetString(request, "id", ""));
             }));
  bridge.Add("tab.move", Bridge::WrapActionHandler([controller](const json& request) {
               controller->MoveTab(JsonGetString(request, "id", ""), JsonGetString(request, "spaceId", ""), JsonGetString(request, "folderId", ""),
                                   JsonGetString(request, "beforeId", ""));
             }));
  bridge.Add("tab.pin", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetTabPinned(JsonGetString(request, "id", ""), JsonGetBool(request, "value", false));
             }));
  bridge.Add("tab.duplicate", Bridge::WrapActionHandler(
                                  [controller](const json& request) { controller->DuplicateTab(JsonGetString(request, "id", "")); }));
  bridge.Add("tab.sleep", Bridge::WrapActionHandler(
                              [controller](const json& request) { controller->SleepTab(JsonGetString(request, "id", "")); }));
  bridge.Add("tab.openIn", Bridge::WrapActionHandler([controller](const json& request) {
               controller->OpenTabIn(JsonGetString(request, "id", ""), JsonGetString(request, "target", ""));
             }));
  bridge.Add("tab.reopen", Bridge::WrapActionHandler([controller](const json&) { controller->ExecuteCommand(5); }));

  bridge.Add("nav.back", Bridge::WrapActionHandler([controller](const json&) { controller->ExecuteCommand(35); }));
  bridge.Add("nav.forward", Bridge::WrapActionHandler([controller](const json&) { controller->ExecuteCommand(36); }));
  bridge.Add("nav.reload", Bridge::WrapActionHandler([controller](const json&) { controller->ExecuteCommand(32); }));
  bridge.Add("nav.stop", Bridge::WrapActionHandler([controller](const json&) { controller->ExecuteCommand(34); }));
  // Only the sign counts, after truncation: 0.5 resets like 0.
  bridge.Add("page.zoom", Bridge::WrapActionHandler([controller](const json& request) {
               const int delta = UiInt(request, "delta", 0);
               controller->ExecuteCommand(delta > 0 ? 38 : delta < 0 ? 39 : 40);
             }));
  bridge.Add("command", Bridge::WrapActionHandler([controller](const json& request) {
               auto it = NamedCommands().find(JsonGetString(request, "name", ""));
               if (it != NamedCommands().end()) controller->ExecuteCommand(it->second);
             }));

  bridge.Add("space.activate", Bridge::WrapActionHandler(
                                   [controller](const json& request) { controller->ActivateSpace(JsonGetString(request, "id", "")); }));
}

}  // namespace quorl
