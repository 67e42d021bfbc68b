// The UI commands of the shortcut settings and the find bar: list changes
// of one action's chords ("shortcuts.set" answers at once with the result),
// resets, the recording pause, and the search in the active tab. Arguments
// are read tolerantly: a missing or mistyped member takes its default.
#include <string>
#include <vector>

#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {

void RegisterShortcutCommands(UiBridge& bridge, BrowserController* controller) {
  using Bridge = UiBridge;
  bridge.Add("shortcuts.set", Bridge::WrapValueHandler([controller](const json& request) {
               // Only the string elements are chords; anything else is skipped.
               std::vector<std::string> keys;
               for (const json& key : JsonGetArray(request, "keys")) {
                 if (key.is_string()) keys.push_back(key.get<std::string>());
               }
               return controller->SetShortcut(JsonGetString(request, "id", ""), keys);
             }));
  bridge.Add("shortcuts.reset", Bridge::WrapActionHandler([controller](const json& request) {
               controller->ResetShortcut(JsonGetString(request, "id", ""));
             }));
  bridge.Add("shortcuts.record", Bridge::WrapActionHandler([controller](const json& request) {
               controller->SetShortcutRecording(JsonGetBool(request, "on", false));
             }));
  bridge.Add("find.query", Bridge::WrapActionHandler([controller](const json& request) {
               controller->Find(JsonGetString(request, "text", ""), JsonGetBool(request, "forward", true),
                                JsonGetBool(request, "next", false));
             }));
  bridge.Add("find.stop", Bridge::WrapActionHandler([controller](const json&) { controller->StopFinding(); }));
}

}  // namespace quorl
