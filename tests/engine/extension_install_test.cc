// An extension installed through ExtensionsManager and handed to the engine
// by the start-up sequence runs in every profile: its content script
// changes a loopback page in two workspaces' profiles.
#include <gtest/gtest.h>

#include <optional>

#include "browser/extension_startup.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_command_line.h"
#include "engine/cef_request_context.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::RecordingClient;
using test_support::RunUntil;

TEST(ExtensionInstallEngineTest, InstalledExtensionRunsInEveryWorkspaceProfile) {
  // The folders outlive the test: the profiles' processes may still be
  // closing when it ends.
  static test_support::TempDir* data = new test_support::TempDir();
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200, "<!doctype html><title>page</title><body>plain</body>", "text/html");
  });

  // A packaged extension whose content script marks the page.
  const std::string zip = test_support::MakeZip(
      *data / "scratch.zip",
      {{"manifest.json", R"({"manifest_version": 3, "name": "Marker", "version": "1.0", // commented, as authors do

          "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["mark.js"], "run_at": "document_end"}]})"},
       {"mark.js", "document.documentElement.dataset.marker = 'installed';\n"}});
  ASSERT_TRUE(quorl::WriteFileAtomic(*data / "marker.zip", zip));
  std::optional<quorl::ExtensionsManager::Result> result;
  {
    quorl::ExtensionsManager manager(*data / "Extensions", nullptr);
    manager.InstallFromFile(*data / "marker.zip", [&](const quorl::ExtensionsManager::Result& r) { result = r; });
    // The package unpacks on the file thread; the answer comes later.
    RunUntil([&] { return result.has_value(); }, 30000);
  }
  ASSERT_TRUE(result && result->ok) << (result ? result->code : "no result");

  // The start-up sequence computes the switch; the engine hands the global
  // command line's list to every context process it starts.
  CefRefPtr<CefCommandLine> start_line = CefCommandLine::CreateCommandLine();
  const std::string folders = quorl::PrepareExtensionsAtStart(data->path(), fs::path(OMBRIX_SOURCE_DIR) / "ui",
                                                              {"en"}, start_line);
  ASSERT_FALSE(folders.empty());
  CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
  const std::string earlier = global->GetSwitchValue("load-extension").ToString();
  global->AppendSwitchWithValue("load-extension", earlier.empty() ? folders : earlier + "," + folders);
  // Later suites of this binary start their processes without it.
  struct Restore {
    CefRefPtr<CefCommandLine> line;
    std::string value;
    ~Restore() { line->AppendSwitchWithValue("load-extension", value); }
  } restore{global, earlier};

  for (const char* space : {"Account-workspace-one", "Account-workspace-two"}) {
    SCOPED_TRACE(space);
    CefRequestContextSettings settings;
    settings.cache_path = (*data / space).string();
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client, server.Url("/page"),
                                                                       CefBrowserSettings(), nullptr, context, nullptr);
    ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
    std::string marker;
    EXPECT_TRUE(RunUntil(
        [&] {
          const nlohmann::json value =
              test_support::EvaluateInPage(client->browser, "document.documentElement.dataset.marker || ''");
          marker = value.is_string() ? value.get<std::string>() : "";
          return marker == "installed";
        },
        30000))
        << "the content script did not run; marker: " << marker;
    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return client->closed; }));
  }
}

}  // namespace
