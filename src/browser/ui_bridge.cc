#include "browser/ui_bridge.h"

#include <cstring>
#include <utility>

#include "browser/browser_controller.h"
#include "browser/i18n.h"
#include "browser/ui_surface.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int kForbidden = 403;
constexpr int kBadRequest = 400;
constexpr int kUnknownCommand = 404;

}  // namespace

const char* UiPageUrl(int surface) {
  switch (surface) {
    case kUiSidebar:
      return "ombrix://ui/sidebar.html";
    case kUiToolbar:
      return "ombrix://ui/toolbar.html";
    case kUiSheet:
      return "ombrix://ui/sheet.html";
    case kUiPeek:
      return "ombrix://ui/sidebar.html#peek";
    case kUiSuggest:
      return "ombrix://ui/sheet.html#suggest";
  }
  return "";
}

bool IsUiUrl(const std::string& url) {
  const size_t length = std::strlen(kUiUrlPrefix);
  return url.size() >= length && url.compare(0, length, kUiUrlPrefix) == 0;
}

UiBridge::UiBridge(BrowserController* owner) : owner(owner) { Register(); }

UiBridge::~UiBridge() = default;

void UiBridge::Register() {
  RegisterDataCommands();
  RegisterTabCommands();
  RegisterServiceCommands();
}

void UiBridge::Add(const std::string& name, CommandHandler handler) {
  if (!commands.emplace(name, std::move(handler)).second) LOG(ERROR) << "UI command registered twice: " << name;
}

UiBridge::CommandHandler UiBridge::WrapValueHandler(std::function<json(const json&)> fn) {
  return [fn = std::move(fn)](const json& request, CefRefPtr<CefBrowser>, Reply reply) { reply(fn(request)); };
}

UiBridge::CommandHandler UiBridge::WrapActionHandler(std::function<void(const json&)> fn) {
  return [fn = std::move(fn)](const json& request, CefRefPtr<CefBrowser>, Reply reply) {
    fn(request);
    reply(nullptr);
  };
}

void UiBridge::RegisterDataCommands() {
  // The state text is built for the pages' push as well; the reply sends the
  // same document as an object.
  Add("state.get", [this](const json&, CefRefPtr<CefBrowser>, Reply reply) {
    std::optional<json> state = ParseJson(BuildStateJson());
    reply(state ? std::move(*state) : json::object());
  });
  Add("localization.get", WrapValueHandler([](const json&) { return I18n::Snapshot(); }));
}

bool UiBridge::IsUiCaller(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const {
  if (!frame || !frame->IsMain() || !IsUiUrl(frame->GetURL().ToString())) return false;
  // The URL alone is not enough: a tab could be made to show a UI URL. Only
  // the controller's own UI browsers may command the browser.
  if (!owner || !browser) return false;
  for (const CefRefPtr<CefBrowser>& ui : owner->uiBrowsers) {
    if (ui && ui->IsSame(browser)) return true;
  }
  return false;
}

bool UiBridge::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                       const CefString& request, bool persistent, CefRefPtr<Callback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!IsUiCaller(browser, frame)) {
    callback->Failure(kForbidden, "forbidden");
    return true;
  }
  std::optional<json> parsed = ParseJson(request.ToString());
  if (!parsed || !parsed->is_object()) {
    callback->Failure(kBadRequest, "bad request");
    return true;
  }
  const std::string name = JsonGetString(*parsed, "cmd", "");
  auto it = commands.find(name);
  if (it == commands.end()) {
    callback->Failure(kUnknownCommand, "unknown command: " + name);
    return true;
  }
  // One reference to the callback per reply; the router drops an answer to a
  // query that was cancelled or already answered.
  Reply reply = [callback](json value) { callback->Success(JsonDump(value)); };
  it->second(*parsed, browser, std::move(reply));
  return true;
}

}  // namespace quorl
