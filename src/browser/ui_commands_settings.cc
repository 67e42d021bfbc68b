// The settings commands of the UI pages: one setting by its key (answered
// with whether it was stored), the welcome sheet's choices, and forgetting
// the workspace remembered for a site.
#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"

namespace quorl {

void UiBridge::RegisterSettingsCommands() {
  BrowserController* controller = owner;
  Add("settings.set", WrapValueHandler([controller](const json& request) {
        if (!request.contains("value")) return json(false);
        return json(controller->SetSetting(JsonGetString(request, "key", ""), request["value"]));
      }));
  Add("onboarding.finish", WrapActionHandler([controller](const json& request) {
        controller->FinishOnboarding(JsonGetObject(request, "choices"));
      }));
  Add("site.forget", WrapActionHandler([controller](const json& request) {
        controller->ForgetSiteSession(JsonGetString(request, "host", ""));
      }));
}

}  // namespace quorl
