// The process roles, the application objects and what start-up hands the
// engine: routing, the extensions to load, the controller's life and
// restart request, second-launch URLs, and the engine settings.
#include "browser/browser_app.h"

#include <fstream>

#include <gtest/gtest.h>

#include "browser/app_main.h"
#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/renderer_app.h"
#include "support/engine_loop.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// The first word of the text stands for the program itself, so the rows below start with "ombrix"
// and the switches and arguments follow it.
CefRefPtr<CefCommandLine> Line(const std::string& text) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString(text);
  return line;
}

// A bridge switch wins even beside a process type: "--type=renderer --mcp" gives kMcpBridge. A
// type that is present but empty counts the same as no type at all, so both "--type=" and "--type"
// stay the browser.
TEST(ProcessRoleTest, McpBeforeTypeAndAnEmptyTypeIsTheBrowser) {
  const std::pair<const char*, ProcessRole> rows[] = {
      {"ombrix", ProcessRole::kBrowser},
      {"ombrix https://a.test/", ProcessRole::kBrowser},
      {"ombrix --mcp", ProcessRole::kMcpBridge},
      {"ombrix --type=renderer --mcp", ProcessRole::kMcpBridge},
      {"ombrix --type=gpu-process", ProcessRole::kSubprocess},
      {"ombrix --type=", ProcessRole::kBrowser},
      {"ombrix --type", ProcessRole::kBrowser},
      {"ombrix -- --mcp", ProcessRole::kBrowser},  // an argument, not a switch
  };
  for (const auto& [text, role] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ProcessRoleFor(Line(text)), role);
  }
}

// Every restart the program makes brings the browser back in its start
// mode; URLs and other switches of the first start are not repeated.
TEST(ProcessRoleTest, RestartsKeepTheStartMode) {
  // The comparison is exact, so a switch such as --lang=de that slipped into the restart arguments
  // would fail its row just as a missing --headless would.
  const std::pair<const char*, std::vector<std::string>> rows[] = {
      {"ombrix", {}},
      {"ombrix --headless", {"--headless"}},
      {"ombrix --window https://a.test/", {"--window"}},
      {"ombrix --lang=de --headless https://a.test/", {"--headless"}},
      {"ombrix -- --headless", {}},  // an argument, not a switch
  };
  for (const auto& [text, arguments] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RestartArguments(Line(text)), arguments);
  }
}

// The type is matched by case as well: "Renderer" falls through to the plain SubprocessApp, which
// offers neither a browser nor a render process handler.
TEST(ProcessRoleTest, OnlyExactlyRendererGetsTheRendererApp) {
  CefRefPtr<CefApp> renderer = CreateSubprocessApp("renderer");
  // CreateSubprocessApp returns the base type, so the cast is what tells the classes apart; it
  // yields null for an app of another class.
  EXPECT_NE(dynamic_cast<RendererApp*>(renderer.get()), nullptr);
  EXPECT_TRUE(renderer->GetRenderProcessHandler());
  for (const char* type : {"Renderer", "gpu-process", "utility"}) {
    SCOPED_TRACE(type);
    CefRefPtr<CefApp> app = CreateSubprocessApp(type);
    EXPECT_NE(dynamic_cast<SubprocessApp*>(app.get()), nullptr);
    EXPECT_FALSE(app->GetBrowserProcessHandler());
    EXPECT_FALSE(app->GetRenderProcessHandler());
  }
}

// BrowserApp on a UI thread of its own, as inside the message loop.
class BrowserAppTest : public ::testing::Test {
 protected:
  // The variable must be set before InitAppPaths, or the paths would not point into this test's
  // folder. The queue of pending URLs outlives a test, so it is drained here; leftovers would
  // otherwise turn up in the URL test's exact comparison.
  void SetUp() override {
    env_.Set("QUORL_USER_DATA_DIR", data_.path().string());
    InitAppPaths();
    TakePendingUrls();
  }

  // Members are destroyed in reverse order: app_ lets go of its reference while threads_ still
  // exists, and the folder object goes last. Keep data_ first and app_ last.
  test_support::TempDir data_;
  test_support::ScopedEnv env_;
  test_support::EngineThreads threads_;
  CefRefPtr<BrowserApp> app_ = new BrowserApp();
};

TEST_F(BrowserAppTest, ControllerLivesFromContextInitialisedToTheRestartRequest) {
  EXPECT_FALSE(app_->TakeRestartRequest());  // no controller yet
  app_->OnContextInitialized();
  ASSERT_NE(BrowserController::Instance(), nullptr);
  EXPECT_EQ(BrowserController::Instance()->dataDir, GetUserDataDir());
  // Taking the request also ends the controller, whatever the answer: nobody asked for a restart
  // here, so it returns false, and Instance() is null afterwards.
  EXPECT_FALSE(app_->TakeRestartRequest());
  EXPECT_EQ(BrowserController::Instance(), nullptr);
  EXPECT_TRUE(app_->PendingInstallerPath().empty());

  // The same app object can start a second controller once the first has gone.
  app_->OnContextInitialized();
  // The path is set on the controller but read from the app after the controller has gone, so
  // TakeRestartRequest has to carry it over before it lets the controller go.
  BrowserController::Instance()->pendingInstallerPath = "/updates/setup.bin";
  BrowserController::Instance()->Restart();
  EXPECT_TRUE(app_->TakeRestartRequest());
  EXPECT_EQ(app_->PendingInstallerPath(), fs::path("/updates/setup.bin"));
  EXPECT_EQ(BrowserController::Instance(), nullptr);
  // The request is used up by the first call; a repeated call finds no controller and answers
  // false, as it did at the start.
  EXPECT_FALSE(app_->TakeRestartRequest());
}

TEST_F(BrowserAppTest, EnabledExtensionsAreLoadedInTheBrowserProcessOnly) {
  const fs::path extension = data_ / "mine";
  fs::create_directories(extension);
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the app reads it. The registry below is written the same way.
  std::ofstream(extension / "manifest.json") << R"({"name":"Mine","version":"1","manifest_version":3})";
  fs::create_directories(data_ / "Extensions");
  std::ofstream(data_ / "Extensions" / "registry.json")
      << json({{"version", 1},
               {"extensions", json::array({{{"id", "abcdefghijklmnopabcdefghijklmnop"},
                                            {"dir", extension.string()},
                                            {"source", "folder"},
                                            {"enabled", true}}})}})
             .dump();

  // The first argument names the process type, and an empty one means the browser process. The
  // enabled extension is already registered, so only the type can keep the switch off this line.
  CefRefPtr<CefCommandLine> renderer = Line("ombrix");
  app_->OnBeforeCommandLineProcessing("renderer", renderer);
  EXPECT_FALSE(renderer->HasSwitch("load-extension"));

  CefRefPtr<CefCommandLine> browser = Line("ombrix");
  app_->OnBeforeCommandLineProcessing("", browser);
  // A folder registered in place loads from the working copy kept for it.
  const fs::path loaded = browser->GetSwitchValue("load-extension").ToString();
  EXPECT_EQ(loaded.parent_path(), data_ / "Extensions");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the folder name is left open.
  EXPECT_EQ(loaded.filename().string().rfind("shadow-", 0), 0u) << loaded;
  EXPECT_TRUE(fs::exists(loaded / "manifest.json"));
}

TEST_F(BrowserAppTest, SecondLaunchUrlsAreQueuedUntilTheSessionIsRestored) {
  // Three of these arguments survive, in order. The absolute path becomes a file URL; the switch,
  // the upper-case scheme, ftp, the drive path and the relative name are dropped, the last even
  // though a working directory is passed along.
  CefRefPtr<CefCommandLine> second =
      Line("ombrix --flag https://a.test/x /tmp/page.html http://b.test HTTP://upper.test ftp://f.test "
           "C:\\\\file.html relative.html");
  const std::vector<std::string> opened{"https://a.test/x", "file:///tmp/page.html", "http://b.test"};
  // A launch while this process is still starting, before the controller
  // exists, loses nothing.
  EXPECT_TRUE(app_->OnAlreadyRunningAppRelaunch(second, "/home/x"));
  EXPECT_EQ(TakePendingUrls(), opened);

  // With a controller present but its session not yet restored, the same launch must still queue
  // its URLs. Taking them empties the queue, so a second take returns nothing.
  app_->OnContextInitialized();
  EXPECT_TRUE(app_->OnAlreadyRunningAppRelaunch(second, "/home/x"));
  EXPECT_EQ(TakePendingUrls(), opened);
  EXPECT_TRUE(TakePendingUrls().empty());
  // A null command line is accepted and adds nothing to the queue.
  OpenUrlArgs(nullptr);
  EXPECT_TRUE(TakePendingUrls().empty());
}

class StartupSettingsTest : public ::testing::Test {
 protected:
  // Both variables have to be set before InitAppPaths. The manifest lists the languages the
  // interface offers; "fr" is left out on purpose for the fallback row below.
  void SetUp() override {
    env_.Set("QUORL_USER_DATA_DIR", data_.path().string());
    env_.Set("QUORL_UI_DIR", ui_.path().string());
    InitAppPaths();
    I18n::ResetForTesting();
    fs::create_directories(ui_ / "locales");
    std::ofstream(ui_ / "locales" / "manifest.json")
        << R"({"languages":[{"id":"en"},{"id":"de"},{"id":"zh-Hans"},{"id":"zh-Hant"}]})";
  }
  // The localisation is shared by the whole process, so it is cleared again here; otherwise the
  // last language would leak into later tests.
  void TearDown() override { I18n::ResetForTesting(); }

  test_support::TempDir data_;
  test_support::TempDir ui_;
  test_support::ScopedEnv env_;
};

TEST_F(StartupSettingsTest, EarlySettingsComeFromWorkspaceJsonOrDefaults) {
  // No file exists yet, and a missing one gives the same defaults as the unparsable one written
  // next.
  EXPECT_EQ(ReadEarlySettings(data_.path()), Settings());
  std::ofstream(data_ / "workspace.json") << "not json";
  EXPECT_EQ(ReadEarlySettings(data_.path()), Settings());
  EXPECT_EQ(ReadFile(data_ / "workspace.json"), "not json");  // read only

  std::ofstream(data_ / "workspace.json", std::ios::trunc)
      << R"({"version":5,"spaces":[],"settings":{"ui_language":"zh-Hant","region":"TW"}})";
  // The settings are taken although the document has an empty list of spaces.
  const Settings settings = ReadEarlySettings(data_.path());
  EXPECT_EQ(settings.ui_language, "zh-Hant");
  EXPECT_EQ(settings.region, "TW");
}

TEST_F(StartupSettingsTest, EngineLocaleAndLanguagesFollowTheLocalisation) {
  struct Row {
    std::string ui_language;
    std::string locale;
  };
  // The two Chinese scripts map to regional engine locales, "de" passes unchanged, and "fr", which
  // the manifest lacks, ends as "en".
  const Row rows[] = {{"zh-Hans", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"de", "de"}, {"fr", "en"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ui_language);
    Settings settings;
    settings.ui_language = row.ui_language;
    settings.web_languages = {"de-DE"};
    // BuildCefSettings takes no arguments and reads the shared localisation, so Rebuild must come
    // first. The chosen web language wins over the system's en-US, and its base language is added:
    // "de-DE" becomes "de-DE,de".
    I18n::Rebuild(settings, SystemLocaleInfo{{"en-US"}, "US", "en-US", "h12"});
    const CefSettings cef = BuildCefSettings();
    EXPECT_EQ(cef.locale.ToString(), row.locale);
    EXPECT_EQ(cef.accept_language_list.ToString(), "de-DE,de");
    EXPECT_EQ(cef.root_cache_path.ToString(), GetUserDataDir().string());
    EXPECT_EQ(cef.persist_session_cookies, 1);
    EXPECT_EQ(cef.no_sandbox, 0);
    EXPECT_EQ(cef.log_severity, LOGSEVERITY_WARNING);
    EXPECT_TRUE(cef.cache_path.empty());
  }

  // Before any localisation: English and no accept-language list.
  I18n::ResetForTesting();
  const CefSettings cef = BuildCefSettings();
  EXPECT_EQ(cef.locale.ToString(), "en");
  EXPECT_TRUE(cef.accept_language_list.empty());

  // A missing language and one that is not a string (7) both give "en". The mapping is
  // case-sensitive: "zh-Hans" becomes "zh-CN", while "zh-hans" is passed through as it is.
  const std::pair<json, std::string> states[] = {
      {json::object(), "en"}, {{{"language", 7}}, "en"}, {{{"language", "zh-Hans"}}, "zh-CN"},
      {{{"language", "zh-hans"}}, "zh-hans"}};
  for (const auto& [state, locale] : states) EXPECT_EQ(EngineLocaleFor(state), locale);
}

// Started without a display, the browser says in one line that it runs,
// where its data is, how to reach it (or switch MCP on) and how to stop it;
// the token stays in the file.
TEST(HeadlessStartLineTest, SaysWhereTheDataIsAndHowToReachIt) {
  const fs::path data = "/home/u/.local/share/ombrix";
  struct Row {
    json status;
    std::string mcp;
  };
  // The third row is used again by index after the loop, so new rows belong at the end. An absent
  // configKeptAs means MCP is simply off; an empty one means the unreadable file stayed in place,
  // and a path names its copy.
  const Row rows[] = {
      {{{"running", true}, {"enabled", true}, {"httpUrl", "http://127.0.0.1:19528/mcp"}, {"token", "t0k3n"}},
       "MCP at http://127.0.0.1:19528/mcp (token in /home/u/.local/share/ombrix/mcp.json, or run `ombrix --mcp`)"},
      {{{"running", false}, {"enabled", true}, {"configuredPort", 19527}}, "MCP could not listen on port 19527"},
      {{{"running", false}, {"enabled", false}},
       "MCP is off (set \"enabled\": true in /home/u/.local/share/ombrix/mcp.json and start again)"},
      // mcp.json could not be read: the user's token and port are in the copy
      {{{"running", false}, {"enabled", false}, {"configKeptAs", "/home/u/.local/share/ombrix/mcp.corrupt.json"}},
       "MCP is off: mcp.json could not be read and is kept as /home/u/.local/share/ombrix/mcp.corrupt.json (set "
       "\"enabled\": true in /home/u/.local/share/ombrix/mcp.json and start again)"},
      {{{"running", false}, {"enabled", false}, {"configKeptAs", ""}},
       "MCP is off: /home/u/.local/share/ombrix/mcp.json could not be read and is left as it is (fix or move it and "
       "start again)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status.dump());
    // The whole line is compared, so the token from the first row's status would fail the test if
    // it showed up anywhere.
    EXPECT_EQ(HeadlessStartLine(data, row.status),
              "Ombrix is running headless (no display); data in /home/u/.local/share/ombrix; " + row.mcp +
                  "; stop it with Ctrl+C.");
  }
  // A data folder where no file can be made: no page can load, and the
  // line says why before anything else.
  EXPECT_EQ(HeadlessStartLine(data, rows[2].status, "Read-only file system"),
            "Ombrix is running headless (no display); data in /home/u/.local/share/ombrix, where no file can be made "
            "(Read-only file system): no page can load and nothing is saved; " + rows[2].mcp + "; stop it with Ctrl+C.");
}

}  // namespace
}  // namespace quorl
