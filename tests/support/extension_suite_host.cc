/*
 * Sets up the process-wide state an extension suite needs and takes it back in End(). Extensions
 * post to the loopback server, whose handler stores the reports under the mutex, and the test
 * picks the values out by name. The load-extension value saved at construction is the base for
 * later loads and for the final restore.
 */
#include "support/extension_suite_host.h"

#include "browser/app_paths.h"
#include "engine/cef_command_line.h"
#include "engine/cef_render_process_handler.h"

namespace test_support {

// server_ is declared after mutex_ and reports_, so both exist before its handler can run.
ExtensionSuiteHost::ExtensionSuiteHost()
    : server_([this](const HttpRequest& request, HttpConnection& connection) {
        if (request.Path() == "/report") {
          // A body that does not parse yields a discarded value, not an exception; it is dropped
          // and still answered with 200.
          const nlohmann::json parsed = nlohmann::json::parse(request.body, nullptr, false);
          if (parsed.is_object()) {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back({parsed.value("name", ""), parsed.value("value", nlohmann::json())});
          }
          connection.Respond(200, "", "text/plain", {{"Access-Control-Allow-Origin", "*"}});
          return;
        }
        connection.Respond(200, "<title>T" + request.Path() + "</title><body>page</body>", "text/html");
      }),
      renderer_(new quorl::RendererApp()) {
  cef_engine::SetRendererApp(renderer_);
  env_.emplace();
  env_->Set("QUORL_USER_DATA_DIR", DataDir().string());
  env_->Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
  quorl::InitAppPaths();
  std::filesystem::create_directories(DataDir());
  previous_load_ = CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("load-extension").ToString();
}

void ExtensionSuiteHost::End() {
  CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", previous_load_);
  cef_engine::SetRendererApp(nullptr);
  env_.reset();
}

std::vector<nlohmann::json> ExtensionSuiteHost::Reports(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<nlohmann::json> values;
  for (const Report& report : reports_) {
    if (report.name == name) values.push_back(report.value);
  }
  return values;
}

void ExtensionSuiteHost::ClearReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

std::string ExtensionSuiteHost::LoadExtensions(const std::string& folders) {
  // Built on the saved value, not the current one, so a second call replaces the first: with x
  // saved, loading a and then b gives x,a and then x,b.
  const std::string load = previous_load_.empty() ? folders : previous_load_ + "," + folders;
  CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", load);
  return load;
}

void ExtensionSuiteHost::WriteSession(const SpacesWithTabs& spaces) const {
  WriteRestoredSession(DataDir(), spaces, [this](const std::string& path) { return Url(path); });
}

}  // namespace test_support
