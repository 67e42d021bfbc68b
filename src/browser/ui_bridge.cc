#include "browser/ui_bridge.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "browser/browser_controller.h"
#include "browser/i18n.h"
#include "browser/ui_commands.h"
#include "browser/ui_state_push.h"
#include "browser/ui_surface.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int kForbidden = 403;
constexpr int kBadRequest = 400;
constexpr int kUnknownCommand = 404;

constexpr int kNoAnswer = 500;

// The one answer of a query, shared by every copy of its Reply. A second
// call is dropped; when the last copy goes without a call (an operation lost
// its reply, or its task never ran because the browser shut down) the page
// still hears once, as a failure, instead of waiting forever.
class OnceReply {
 public:
  explicit OnceReply(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) : callback(std::move(callback)) {}
  ~OnceReply() {
    if (!answered.exchange(true)) callback->Failure(kNoAnswer, "no answer");
  }
  OnceReply(const OnceReply&) = delete;
  OnceReply& operator=(const OnceReply&) = delete;

  void Answer(const json& value) {
    if (First()) callback->Success(JsonDump(value));
  }
  void AnswerText(std::string text) {
    if (First()) callback->Success(std::move(text));
  }

 private:
  bool First() {
    if (!answered.exchange(true)) return true;
    LOG(ERROR) << "UI command answered twice; the second answer is dropped";
    return false;
  }

  CefRefPtr<CefMessageRouterBrowserSide::Callback> callback;
  // Replies may run on the thread of the operation that finished.
  std::atomic<bool> answered{false};
};

}  // namespace

UiBridge::Reply UiBridge::MakeOnceReply(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
  auto once = std::make_shared<OnceReply>(std::move(callback));
  return Reply([once](json value) { once->Answer(value); },
               [once](std::string text) { once->AnswerText(std::move(text)); });
}

void UiBridge::Reply::Text(std::string jsonText) const {
  if (text_) {
    text_(std::move(jsonText));
    return;
  }
  std::optional<json> value = ParseJson(jsonText);
  value_(value ? std::move(*value) : json());
}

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
  RegisterTabCommands(*this, owner);
  RegisterProxyCommands(*this, owner);
  RegisterAppCommands(*this, owner);
  RegisterChromeCommands(*this, owner);
  RegisterWorkspaceCommands(*this, owner);
  RegisterLibraryCommands(*this, owner);
  RegisterSettingsCommands(*this, owner);
  RegisterServiceCommands(*this, owner);
  RegisterShortcutCommands(*this, owner);
  RegisterMenuCommands(*this, owner);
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
  // The page is answered the document its pushes carry (UiStateTexts), as
  // the text it is built as: the page reads the answer as text anyway.
  Add("state.get", [this](const json&, CefRefPtr<CefBrowser> browser, Reply reply) {
    const int page = UiPageOf(browser);
    std::string text = BuildStateJsonForPage(page);
    // A page still loading draws this answer first: its load need not send
    // the same document again.
    if (page >= 0 && !owner->uiReady[page]) NoteStateAnswerWhileLoading(browser, StateScript(text));
    reply.Text(std::move(text));
  });
  Add("localization.get", WrapValueHandler([](const json&) { return I18n::Snapshot(); }));
}

bool UiBridge::IsUiCaller(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const {
  if (!frame || !frame->IsMain() || !IsUiUrl(frame->GetURL().ToString())) return false;
  // The URL alone is not enough: a tab could be made to show a UI URL. Only
  // the controller's own UI browsers may command the browser.
  return UiPageOf(browser) >= 0;
}

int UiBridge::UiPageOf(CefRefPtr<CefBrowser> browser) const {
  if (!owner || !browser) return -1;
  for (int page = 0; page < kUiSurfaceCount; ++page) {
    if (owner->uiBrowsers[page] && owner->uiBrowsers[page]->IsSame(browser)) return page;
  }
  return -1;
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
  it->second(*parsed, browser, MakeOnceReply(callback));
  return true;
}

}  // namespace quorl
