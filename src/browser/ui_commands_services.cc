// The UI commands of the page services: the download list ("download.*"),
// web dark mode ("webdark.*"), the answers to the "openwith" and "openapp"
// questions ("external.open", "external.launch"), and the default-browser
// check and settings.
//
// Download ids are JSON numbers (a fraction is cut off); any other value
// names no download. Every command answers null except
// "app.defaultBrowser", which answers a boolean.
#include <cmath>

#include "browser/browser_controller.h"
#include "browser/shell_util.h"
#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {
namespace {

uint32_t DownloadId(const json& request) {
  const json& id = request.is_object() && request.contains("id") ? request["id"] : json();
  if (!id.is_number()) return 0;
  const double value = std::trunc(id.get<double>());
  return value >= 1 && value <= 4294967295.0 ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

void RegisterServiceCommands(UiBridge& bridge, BrowserController* controller) {
  bridge.Add("download.open", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->OpenDownload(DownloadId(request), false, JsonGetBool(request, "confirmed", false));
      }));
  bridge.Add("download.reveal", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->OpenDownload(DownloadId(request), true);
      }));
  bridge.Add("download.cancel", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->CancelDownload(DownloadId(request));
      }));
  bridge.Add("download.clear", UiBridge::WrapActionHandler([controller](const json&) { controller->ClearDownloads(); }));
  bridge.Add("download.openFolder", UiBridge::WrapActionHandler([controller](const json&) {
        const std::filesystem::path folder = controller->desktop.downloadsFolder();
        if (!folder.empty()) controller->desktop.openPath(folder);
      }));

  bridge.Add("webdark.toggleSite", UiBridge::WrapActionHandler([controller](const json&) { controller->ToggleWebDarkForSite(); }));
  bridge.Add("webdark.removeException", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->RemoveWebDarkException(JsonGetString(request, "host", ""));
      }));

  bridge.Add("external.open", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->OpenExternalInTarget(JsonGetString(request, "url", ""), JsonGetString(request, "target", ""),
                                         JsonGetBool(request, "remember", false));
      }));
  bridge.Add("external.launch", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->SaveAppLink(JsonGetString(request, "url", ""), JsonGetString(request, "origin", ""), JsonGetBool(request, "remember", false));
      }));

  // xdg-settings is a shell script that starts a dozen programs: asked on
  // the UI thread, each Settings open stalled the window (no frames, no
  // backdrop, no sheet) for as long as they ran. It runs on a worker.
  bridge.Add("app.defaultBrowser", [](const json&, CefRefPtr<CefBrowser>, UiBridge::Reply reply) {
    PostTask(TID_FILE_USER_BLOCKING, [reply = std::move(reply)]() mutable {
      const bool isDefault = IsDefaultBrowser();
      PostUiTask([reply = std::move(reply), isDefault] { reply(json(isDefault)); });
    });
  });
  bridge.Add("app.makeDefault", UiBridge::WrapActionHandler([](const json&) { OpenDefaultAppsSettings(); }));
}

}  // namespace quorl
