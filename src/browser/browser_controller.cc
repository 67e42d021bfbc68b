#include "browser/browser_controller.h"

#include <mutex>

#include "browser/app_paths.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

BrowserController* g_instance = nullptr;

struct PendingUrls {
  std::mutex mutex;
  std::vector<std::string> urls;
};

PendingUrls& Pending() {
  static PendingUrls* pending = new PendingUrls();
  return *pending;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

BrowserController::BrowserController() { g_instance = this; }

BrowserController::~BrowserController() { g_instance = nullptr; }

BrowserController* BrowserController::Instance() { return g_instance; }

void BrowserController::Start() {
  CEF_REQUIRE_UI_THREAD();
  dataDir = GetUserDataDir();
}

void BrowserController::Quit() {
  CEF_REQUIRE_UI_THREAD();
  CefQuitMessageLoop();
}

void BrowserController::Restart() {
  CEF_REQUIRE_UI_THREAD();
  restartRequested = true;
  Quit();
}

void BrowserController::BringWindowToFront() {}

void OpenUrlArgs(CefRefPtr<CefCommandLine> command_line) {
  if (!command_line) return;
  CefCommandLine::ArgumentList arguments;
  command_line->GetArguments(arguments);
  for (const CefString& argument : arguments) {
    std::string url = argument.ToString();
    if (url.empty()) continue;
    if (url[0] == '/' && (url.size() <= 2 || url.find("://") == std::string::npos)) url = "file://" + url;
    if (StartsWith(url, "http://") || StartsWith(url, "https://") || StartsWith(url, "file://")) {
      OpenUrlFromCommandLine(url);
    }
  }
}

void OpenUrlFromCommandLine(const std::string& url) {
  LOG(INFO) << "URL waiting for the session: " << url;
  PendingUrls& pending = Pending();
  std::lock_guard<std::mutex> lock(pending.mutex);
  pending.urls.push_back(url);
}

std::vector<std::string> TakePendingUrls() {
  PendingUrls& pending = Pending();
  std::lock_guard<std::mutex> lock(pending.mutex);
  return std::move(pending.urls);
}

}  // namespace quorl
