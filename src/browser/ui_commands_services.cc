// The UI commands of the page services: the download list ("download.*"),
// web dark mode ("webdark.*"), the answers to the "openwith" and "openapp"
// questions ("external.open", "external.launch"), a page's own question
// ("pagedialog.answer"), the print sheet
// ("print.destinations", "print.run"), and the default-browser check and
// settings.
//
// Download ids are JSON numbers (a fraction is cut off); any other value
// names no download. Every command answers null except
// "app.defaultBrowser", which answers a boolean, and the print commands,
// which answer objects (controller_print.h).
#include <cmath>

#include "browser/browser_controller.h"
#include "browser/controller_print.h"
#include "browser/shell_util.h"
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
  bridge.Add("pagedialog.answer", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->AnswerPageDialog(JsonGetInt(request, "id", 0), JsonGetBool(request, "accept", false),
                                     JsonGetString(request, "text", ""), JsonGetBool(request, "mute", false));
      }));

  // The print sheet: the printers are listed off the UI thread; a job
  // answers once its page was saved or handed to the printer.
  bridge.Add("print.destinations", [](const json&, CefRefPtr<CefBrowser>, UiBridge::Reply reply) {
    ListPrintDestinations(std::move(reply));
  });
  bridge.Add("print.run", [controller](const json& request, CefRefPtr<CefBrowser>, UiBridge::Reply reply) {
    const std::optional<PrintJob> job = PrintJobFromRequest(request);
    if (!job) return reply(json{{"ok", false}, {"error", "ui.print.badPages"}});
    PrintTab(*controller, *job, std::move(reply));
  });

  // The question runs off the UI thread and its answer is kept a while
  // (default_browser_check.h); asking to change the default forgets it.
  bridge.Add("app.defaultBrowser", [controller](const json&, CefRefPtr<CefBrowser>, UiBridge::Reply reply) {
    controller->defaultBrowser.Get([reply = std::move(reply)](bool isDefault) { reply(json(isDefault)); });
  });
  bridge.Add("app.makeDefault", UiBridge::WrapActionHandler([controller](const json&) {
        controller->defaultBrowser.Forget();
        OpenDefaultAppsSettings();
      }));
}

}  // namespace quorl
