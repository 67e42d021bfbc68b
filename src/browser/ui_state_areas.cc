#include "browser/ui_state_areas.h"

#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"
#include "browser/text_util.h"

namespace quorl {

json DownloadsStateJson(const BrowserController&) { return json::array(); }

json ShortcutsStateJson(const BrowserController&) { return json::array(); }

bool ExtensionsRestartStateJson(const BrowserController& controller) {
  return controller.extensions && controller.extensions->RestartNeeded();
}

std::string InstallableExtensionFor(const BrowserController&, const std::string&) { return ""; }

std::string WebDarkStateFor(const BrowserController& controller, const std::string& url, const TabRuntime* runtime) {
  const Settings& settings = controller.model.settings;
  const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  if (!controller.IsDarkAppearance() || settings.web_dark != "auto" || !web) return "na";
  const std::string host = HostKeyForMatch(url);
  const auto& exceptions = settings.web_dark_exceptions;
  if (std::find(exceptions.begin(), exceptions.end(), host) != exceptions.end()) return "site-off";
  return runtime && runtime->pageDark ? "native" : "on";
}

}  // namespace quorl
