// The controller's side of installing extensions from the UI: a store
// install for an id or a store page (through the profile, and so the proxy,
// of the tab the user looks at), a package or folder picked in the native
// dialog, a package named by path, the offer to install a downloaded ".crx",
// the store page's own install request, and the adoption of an extension the
// engine installed by itself into a tab's profile while a store page showed.
// The installing is ExtensionsManager's; every outcome becomes the install
// reply for the UI or a sheet "extension" for the user. Removing, enabling
// and pinning are plain registry edits.
//
// UI thread only. Replies and sheets come from callbacks that re-read the
// controller (Instance()) and do nothing once it is gone.
#include <system_error>

#include "browser/browser_controller.h"
#include "browser/extension_install_reply.h"
#include "browser/extensions_manager.h"
#include "browser/i18n.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "browser/ui_surface.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/x11_desktop.h"
#include "platform/file_dialog.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kStoreWatchDelayMs = 1500;

// The answer while there is no extension manager (before start, in tests).
json UnavailableReply() {
  return {{"code", "ext.unavailable"}, {"message", ""}, {"name", ""}, {"ok", false}, {"params", json::object()}};
}

// The answer to a pick that was cancelled or could not be made.
json NoPickReply() { return {{"message", ""}, {"ok", false}}; }

// The answer where no file dialog can be shown.
json NoFileDialogReply() {
  return {{"code", "extensions.noFileDialog"}, {"message", I18n::Translate("extensions.noFileDialog")}, {"ok", false}};
}

// Runs the held function when the dialog closes; CEF releases it after.
class FileDialogCallback : public CefRunFileDialogCallback {
 public:
  explicit FileDialogCallback(std::function<void(const std::vector<CefString>&)> fn) : fn_(std::move(fn)) {}
  void OnFileDialogDismissed(const std::vector<CefString>& file_paths) override {
    if (fn_) fn_(file_paths);
  }

 private:
  std::function<void(const std::vector<CefString>&)> fn_;
  IMPLEMENT_REFCOUNTING(FileDialogCallback);
};

// The extension of the last path component, from its last dot; "" without.
std::string PathExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string LastPathComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replies reach the UI from a task of their own, never inside the command
// that asked, whether the answer is immediate or came from a download.
void AnswerLater(const std::function<void(json)>& reply, json answer) {
  if (!reply) return;
  PostUiTask([reply, answer = std::move(answer)] { reply(answer); });
}

// Hands `reply` the install reply of a result.
ExtensionsManager::Done ReplyWith(std::function<void(json)> reply) {
  return [reply = std::move(reply)](const ExtensionsManager::Result& result) {
    AnswerLater(reply, ExtensionReplyJson(result));
  };
}

}  // namespace

json ExtensionReplyJson(const ExtensionsManager::Result& result) {
  json reply = {{"code", result.code},
                {"message", result.message},
                {"name", result.name},
                {"ok", result.ok},
                {"other", result.other},
                {"params", {{"name", result.name}, {"other", result.other}}}};
  if (!result.confirm.empty()) reply["confirm"] = result.confirm;
  return reply;
}

bool HasCrxExtension(const std::string& path) { return ToLowerAscii(PathExtension(path)) == ".crx"; }

void BrowserController::InstallExtension(const std::string& input, std::function<void(json)> reply) {
  CEF_REQUIRE_UI_THREAD();
  if (!extensions) return AnswerLater(reply, UnavailableReply());
  CefRefPtr<CefRequestContext> context;
  if (CefRefPtr<CefBrowser> browser = ActiveTabBrowser()) {
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) context = host->GetRequestContext();
  }
  if (!context && profiles) context = profiles->UiContext();
  extensions->InstallFromStore(input, context, ReplyWith(std::move(reply)));
}

// Whether an install may put its question to the person: the page asked
// to, and someone sees the window. Headless, nobody answers but an agent.
static ExtensionsManager::Asking AskingFor(const BrowserController& controller, bool pageAsks) {
  const bool present = controller.personPresent ? controller.personPresent() : cef_engine::DesktopWindowsActive();
  return pageAsks && present ? ExtensionsManager::Asking::kPerson : ExtensionsManager::Asking::kNobody;
}

void BrowserController::PickExtensionFile(bool folder, std::function<void(json)> reply, bool ask) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> sheet = uiBrowsers[kUiSheet];
  CefRefPtr<CefBrowserHost> host = sheet ? sheet->GetHost() : nullptr;
  if (!host) {
    AnswerLater(reply, NoPickReply());
    return;
  }
  if (platform::FileDialogProgram().empty()) {
    // Say why nothing opens: a headless or bare desktop installs by path.
    LOG(WARNING) << "no file dialog can be shown here (no display, or neither zenity nor kdialog is installed); "
                    "install from a path instead";
    AnswerLater(reply, NoFileDialogReply());
    return;
  }
  const std::vector<CefString> filters =
      folder ? std::vector<CefString>{} : std::vector<CefString>{".crx", ".zip"};
  const std::string title = I18n::Translate(folder ? "extensions.pickFolder" : "extensions.pickFile");
  CefRefPtr<FileDialogCallback> callback =
      new FileDialogCallback([folder, ask, reply = std::move(reply)](const std::vector<CefString>& paths) {
        BrowserController* controller = Instance();
        if (!controller) return;
        if (!controller->extensions) return AnswerLater(reply, UnavailableReply());
        if (paths.empty()) {
          AnswerLater(reply, NoPickReply());
          return;
        }
        const fs::path path = paths.front().ToString();
        // The choice goes to the installer as it is: the dialog's filter was
        // the only check, so a ".ZIP" picked here installs.
        if (folder) {
          controller->extensions->InstallFromFolder(path, ReplyWith(reply));
        } else {
          controller->extensions->InstallFromFile(path, ReplyWith(reply), AskingFor(*controller, ask));
        }
      });
  host->RunFileDialog(folder ? FILE_DIALOG_OPEN_FOLDER : FILE_DIALOG_OPEN, title, "", filters, callback);
}

void BrowserController::InstallExtensionFile(const std::string& path, std::function<void(json)> reply, bool ask) {
  CEF_REQUIRE_UI_THREAD();
  // A folder named by path registers in place: the way in for an unpacked
  // extension where no folder dialog can be shown.
  std::error_code ec;
  if (fs::path(path).is_absolute() && fs::is_directory(path, ec)) {
    if (!extensions) return AnswerLater(reply, UnavailableReply());
    return extensions->InstallFromFolder(path, ReplyWith(std::move(reply)));
  }
  // ".zip" only as written; ".crx" in any case.
  if (!HasCrxExtension(path) && PathExtension(path) != ".zip") {
    return AnswerLater(reply, {{"code", "extensions.invalidPackage"}, {"ok", false}});
  }
  if (!extensions) return AnswerLater(reply, UnavailableReply());
  extensions->InstallFromFile(path, ReplyWith(std::move(reply)), AskingFor(*this, ask));
}

void BrowserController::AnswerExtensionReplace(const std::string& token, bool replace,
                                               std::function<void(json)> reply) {
  CEF_REQUIRE_UI_THREAD();
  if (!extensions) return AnswerLater(reply, UnavailableReply());
  extensions->AnswerReplace(token, replace, ReplyWith(std::move(reply)));
}

void BrowserController::RelocateExtension(const std::string& id, const std::string& path,
                                          std::function<void(json)> reply) {
  CEF_REQUIRE_UI_THREAD();
  if (!extensions) return AnswerLater(reply, UnavailableReply());
  if (!path.empty()) return extensions->Relocate(id, path, ReplyWith(std::move(reply)));
  CefRefPtr<CefBrowser> sheet = uiBrowsers[kUiSheet];
  CefRefPtr<CefBrowserHost> host = sheet ? sheet->GetHost() : nullptr;
  if (!host) return AnswerLater(reply, NoPickReply());
  if (platform::FileDialogProgram().empty()) return AnswerLater(reply, NoFileDialogReply());
  CefRefPtr<FileDialogCallback> callback =
      new FileDialogCallback([id, reply = std::move(reply)](const std::vector<CefString>& paths) {
        BrowserController* controller = Instance();
        if (!controller) return;
        if (!controller->extensions) return AnswerLater(reply, UnavailableReply());
        if (paths.empty()) return AnswerLater(reply, NoPickReply());
        controller->extensions->Relocate(id, paths.front().ToString(), ReplyWith(reply));
      });
  host->RunFileDialog(FILE_DIALOG_OPEN_FOLDER, I18n::Translate("extensions.pickFolder"), "", {}, callback);
}

void BrowserController::OnWebStoreInstallRequest(CefRefPtr<CefBrowser> browser, const std::string& id_or_url) {
  CEF_REQUIRE_UI_THREAD();
  if (closing || id_or_url.empty()) return;
  std::string text = id_or_url;
  if (text.find("://") == std::string::npos && browser && extensions) {
    // A bare id from a store's detail page: the page's address names the
    // store it came from.
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    const std::string address = frame ? frame->GetURL().ToString() : "";
    if (!extensions->InstallableStoreId(address).empty()) text = address;
  }
  ShowSheet("extension", {{"action", "store"}, {"url", text}});
}

void BrowserController::OnCrxDownloaded(const DownloadRecord& download) {
  CEF_REQUIRE_UI_THREAD();
  if (!HasCrxExtension(download.path)) return;
  if (!crxOfferedSites.insert(download.site).second) {
    LOG(INFO) << "a package from " << (download.site.empty() ? "an unnamed site" : download.site)
              << " was offered before; \"" << download.name << "\" waits in Downloads";
    return;
  }
  PromptInstallFile(download.path, download.site);
}

void BrowserController::PromptInstallFile(const std::string& path, const std::string& site) {
  CEF_REQUIRE_UI_THREAD();
  json payload = {{"action", "file"}, {"file", LastPathComponent(path)}, {"path", path}};
  if (!site.empty()) payload["site"] = site;
  ShowSheet("extension", payload);
}

std::string BrowserController::ActiveStoreExtensionId(const Tab** tab) const {
  const Tab* active = model.FindTab(model.ActiveTabId());
  if (tab) *tab = active;
  if (!active || !extensions) return "";
  const std::string id = extensions->InstallableStoreId(active->url);
  return adoptedStoreIds.count(id) ? "" : id;
}

void BrowserController::WatchStoreInstall() {
  CEF_REQUIRE_UI_THREAD();
  if (storeWatchPending || closing) return;
  if (ActiveStoreExtensionId(nullptr).empty()) return;
  storeWatchPending = true;
  PostUiTask(
      [] {
        BrowserController* controller = Instance();
        if (!controller) return;
        controller->storeWatchPending = false;
        controller->CheckStoreInstall();
      },
      kStoreWatchDelayMs);
}

void BrowserController::CheckStoreInstall() {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = nullptr;
  const std::string id = ActiveStoreExtensionId(&tab);
  if (id.empty() || !tab || !profiles) return;
  // Where the engine keeps an extension it installed into this profile: one
  // folder per version below the id, in the profile folder itself or, as
  // Chromium lays out its default profile, in its "Default" folder.
  const fs::path profile = profiles->ProfileDir(model.SessionIdForTab(*tab));
  fs::path candidate;
  for (const fs::path& versions : {profile / "Extensions" / id, profile / "Default" / "Extensions" / id}) {
    std::error_code ec;
    for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code probe;
      if (fs::is_directory(it->path(), probe) && fs::exists(it->path() / "manifest.json", probe)) {
        candidate = it->path();
      }
    }
    if (!candidate.empty()) break;
  }
  if (candidate.empty()) {
    WatchStoreInstall();
    return;
  }
  adoptedStoreIds.insert(id);
  extensions->InstallStoreExtensionFromCopy(candidate, id, profiles->UiContext(),
                                            [](const ExtensionsManager::Result& result) {
                                              BrowserController* controller = Instance();
                                              if (!controller) return;
                                              controller->ShowSheet("extension", {{"action", "adopted"},
                                                                                  {"result", ExtensionReplyJson(result)}});
                                            });
}

void BrowserController::RemoveExtension(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  if (extensions) extensions->Remove(id);  // the change callback refreshes the icons and the state
}

void BrowserController::SetExtensionEnabled(const std::string& id, bool enabled) {
  CEF_REQUIRE_UI_THREAD();
  if (extensions) extensions->SetEnabled(id, enabled);
}

void BrowserController::SetExtensionFileAccess(const std::string& id, bool allowed) {
  CEF_REQUIRE_UI_THREAD();
  if (extensions) extensions->SetFileAccess(id, allowed);
}

void BrowserController::SetExtensionPinned(const std::string& id, bool pinned) {
  CEF_REQUIRE_UI_THREAD();
  if (extensions) extensions->SetPinned(id, pinned);
}

}  // namespace quorl
