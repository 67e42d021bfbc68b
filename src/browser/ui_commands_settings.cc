// The settings commands of the UI pages: one setting by its key (answered
// with whether it was stored), the welcome sheet's choices, and forgetting
// the workspace remembered for a site.
#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {

void RegisterSettingsCommands(UiBridge& bridge, BrowserController* controller) {
  bridge.Add("settings.set", UiBridge::WrapValueHandler([controller](const json& request) {
        if (!request.contains("value")) return json(false);
        return json(controller->SetSetting(JsonGetString(request, "key", ""), request["value"]));
      }));
  bridge.Add("onboarding.finish", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->FinishOnboarding(JsonGetObject(request, "choices"));
      }));
  bridge.Add("site.forget", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->ForgetSiteSession(JsonGetString(request, "host", ""));
      }));
}

}  // namespace quorl
