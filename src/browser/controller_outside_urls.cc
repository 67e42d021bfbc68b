// Where a URL from outside lands: URLs on the command line of this process
// or of a second launch, and the user's answer to the "openwith" question.
// A URL opens in one workspace or account: the one remembered for its site,
// else the "external_open" setting, else the workspace shown. With "ask"
// and more than one session, each URL gets its own question; questions
// wait in line and are asked one after the other, so none replaces another.
// Headless no one sees the question: the URL opens in the workspace shown
// at once, with a log line, rather than waiting behind a question nobody
// can answer.
//
// UI thread only, except OpenUrlArgs, which may run on any thread and hands
// each URL to OpenUrlFromCommandLine.
#include "browser/browser_controller.h"
#include "browser/shell_util.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

constexpr char kOpenWithSheet[] = "openwith";

bool IsAcceptedOutsideUrl(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("file://", 0) == 0;
}

}  // namespace

void OpenUrlArgs(CefRefPtr<CefCommandLine> command_line) {
  if (!command_line) return;
  CefCommandLine::ArgumentList arguments;
  command_line->GetArguments(arguments);
  for (const CefString& argument : arguments) {
    std::string url = argument.ToString();
    if (url.empty()) continue;
    // A local path: its '#', '?', '%' and blanks are part of the file name,
    // not a fragment, a query or an escape, so the URL encodes them.
    if (url[0] == '/' && (url.size() <= 2 || url.find("://") == std::string::npos)) url = FileUriFromPath(url);
    if (IsAcceptedOutsideUrl(url)) OpenUrlFromCommandLine(url);
  }
}

void BrowserController::OpenPendingUrls() {
  CEF_REQUIRE_UI_THREAD();
  readyForUrls = true;
  OpenUrlArgs(CefCommandLine::GetGlobalCommandLine());
  for (const std::string& url : TakePendingUrls()) OpenExternalUrl(url);
}

void BrowserController::OpenExternalUrl(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  if (!IsAcceptedOutsideUrl(url) || closing) return;
  BringWindowToFront();
  const std::string key = HostKeyForMatch(url);
  const Settings& settings = model.settings;
  if (auto remembered = settings.site_sessions.find(key);
      remembered != settings.site_sessions.end() && model.IsSpaceOrAccountId(remembered->second)) {
    OpenUrlInSpace(remembered->second, url);
    return;
  }
  if (settings.external_open == "ask" && model.SessionIds().size() > 1) {
    if (!desktop.personCanAnswer || !desktop.personCanAnswer()) {
      const Space* shown = model.FindSpace(model.active_space_id);
      LOG(WARNING) << "a URL from outside (" << (key.empty() ? std::string("a local file") : key)
                   << ") opens in the workspace shown, " << (shown ? shown->name : model.active_space_id)
                   << ": no one can be asked here where to open it";
      OpenUrlInSpace(model.active_space_id, url);
      return;
    }
    outsideUrlQuestions.push_back(json{{"url", url}, {"host", key}});
    if (outsideUrlQuestions.size() == 1) ShowNextOutsideUrlQuestion();
    return;
  }
  const std::string target =
      model.IsSpaceOrAccountId(settings.external_open) ? settings.external_open : model.active_space_id;
  OpenUrlInSpace(target, url);
}

void BrowserController::ShowNextOutsideUrlQuestion() {
  if (outsideUrlQuestions.empty() || closing) return;
  ShowSheet(kOpenWithSheet, outsideUrlQuestions.front());
}

void BrowserController::OnSheetClosedForOutsideUrls(const std::string& mode) {
  CEF_REQUIRE_UI_THREAD();
  if (outsideUrlQuestions.empty()) return;
  // The question shown was answered or dismissed; another sheet that took
  // its place lets it come back.
  if (mode == kOpenWithSheet) outsideUrlQuestions.pop_front();
  PostUiTask([] {
    if (BrowserController* controller = Instance()) controller->ShowNextOutsideUrlQuestion();
  });
}

void BrowserController::OpenUrlInSpace(const std::string& target, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  if (const Folder* folder = model.FindFolder(target); folder && folder->isolated) {
    NewTab(folder->space_id, url, true, std::string(), folder->id);
    return;
  }
  NewTab(model.FindSpace(target) ? target : model.active_space_id, url, true);
}

void BrowserController::OpenExternalInTarget(const std::string& url, const std::string& target, bool remember) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.IsSpaceOrAccountId(target) || url.size() < 7 || !IsAcceptedOutsideUrl(url)) return;
  if (remember) {
    const std::string key = HostKeyForMatch(url);
    if (!key.empty()) {
      model.settings.site_sessions[key] = target;
      ScheduleSave();
    }
  }
  CloseSheet(false);
  OpenUrlInSpace(target, url);
}

}  // namespace quorl
