// The controller's page services over the engine's in-process fake Chromium:
// where URLs from outside land and how "ask" questions queue, popups that
// become tabs, browsers the engine opens by itself, the external-application
// decision, web dark mode per site, and the download list (targets, cancel,
// the watch over downloads whose tab closed, opening files).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_client.h"
#include "browser/file_util.h"
#include "browser/main_window.h"
#include "browser/workspace_store.h"
#include "support/engine_test_env.h"
#include "support/controller_test_base.h"
#include "support/fake_chromium.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quorl::BrowserController;
using test_support::RunUntil;

// Two workspaces ("home" active with tabs t0..tn-1, "work") and an account
// "acct" with a plain group "grp" in "home".
quorl::WorkspaceDocument Document(int tabCount) {
  quorl::WorkspaceDocument document;
  document.active_space_id = "home";
  quorl::Space home;
  home.id = "home";
  home.name = "Home";
  home.color = "#6E7BF2";
  quorl::Space work = home;
  work.id = "work";
  work.name = "Work";
  document.spaces = {home, work};
  quorl::Folder account;
  account.id = "acct";
  account.space_id = "home";
  account.name = "Account";
  account.isolated = true;
  quorl::Folder group = account;
  group.id = "grp";
  group.name = "Group";
  group.isolated = false;
  document.folders = {account, group};
  for (int i = 0; i < tabCount; ++i) {
    quorl::Tab tab;
    tab.id = "t" + std::to_string(i);
    tab.space_id = "home";
    tab.url = "https://site" + std::to_string(i) + ".test/";
    document.tabs.push_back(tab);
  }
  if (tabCount > 0) document.spaces[0].active_tab_id = document.tabs.back().id;
  document.settings.startup = "restore";
  document.settings.onboarded = true;
  return document;
}

// What the desktop was asked to do; filled from file threads too.
struct DesktopLog {
  std::mutex mutex;
  std::vector<std::string> launched;
  std::vector<fs::path> opened;
  std::vector<std::string> Launched() {
    std::lock_guard<std::mutex> lock(mutex);
    return launched;
  }
};

class ServicesTest : public test_support::ControllerTestBase {
 protected:
  BrowserController& Start(const quorl::WorkspaceDocument& document,
                           const std::function<void(quorl::Settings&)>& edit = nullptr) {
    quorl::Workspace model{quorl::WorkspaceDocument(document)};
    if (edit) edit(model.settings);
    WriteWorkspace(quorl::WorkspaceToJson(model));
    StartController();
    EXPECT_TRUE(RunUntil([&] { return controller_->uiReady[quorl::kUiSheet]; }));
    auto log = log_;
    controller_->desktop.handlerName = [](const std::string& url) {
      return url.rfind("nohandler:", 0) == 0 ? std::string() : std::string("Some App");
    };
    controller_->desktop.openUrl = [log](const std::string& url) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->launched.push_back(url);
      return true;
    };
    controller_->desktop.openPath = [log](const fs::path& path) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->opened.push_back(path);
    };
    controller_->desktop.revealPath = [](const fs::path&) {};
    controller_->desktop.downloadsFolder = [this] { return downloads_.path(); };
    // A person at the window answers the sheets, unless a test says otherwise.
    controller_->desktop.personCanAnswer = [] { return true; };
    return *controller_;
  }


  CefRefPtr<CefBrowser> LiveBrowser(const std::string& tabId) {
    EXPECT_TRUE(RunUntil([&] {
      const quorl::TabRuntime* runtime = controller_->FindTabRuntime(tabId);
      return runtime && runtime->browser;
    }));
    const quorl::TabRuntime* runtime = controller_->FindTabRuntime(tabId);
    return runtime ? runtime->browser : nullptr;
  }

  std::vector<std::string> TabUrlsIn(const std::string& spaceId, const std::string& folderId) {
    std::vector<std::string> urls;
    for (const quorl::Tab& tab : controller_->model.tabs) {
      if (tab.space_id == spaceId && tab.folder_id == folderId) urls.push_back(tab.url);
    }
    return urls;
  }

  test_support::TempDir downloads_;
  std::shared_ptr<DesktopLog> log_ = std::make_shared<DesktopLog>();
};

// ---- URLs from outside ----

TEST_F(ServicesTest, LocalPathsBecomeEncodedFileUrls) {
  // Before the session is restored, URLs wait in the pending list.
  quorl::TakePendingUrls();
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(5, std::vector<const char*>{"ombrix", "/tmp/a b#c?d%e.html", "https://x.test/", "C:\\x",
                                                 "HTTP://upper.test/"}
                            .data());
  quorl::OpenUrlArgs(line);
  EXPECT_EQ(quorl::TakePendingUrls(),
            (std::vector<std::string>{"file:///tmp/a%20b%23c%3Fd%25e.html", "https://x.test/"}));
}

TEST_F(ServicesTest, AskGivesEachOutsideUrlItsOwnQuestion) {
  BrowserController& controller = Start(Document(1), [](quorl::Settings& s) { s.external_open = "ask"; });
  controller.OpenExternalUrl("https://one.test/");
  controller.OpenExternalUrl("https://two.test/");
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 1; }));
  EXPECT_EQ(SheetOpens()[0]["url"], "https://one.test/");
  EXPECT_EQ(SheetOpens()[0]["mode"], "openwith");

  // The first answer opens its URL and asks about the second.
  controller.OpenExternalInTarget("https://one.test/", "work", false);
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 2; }));
  EXPECT_EQ(SheetOpens()[1]["url"], "https://two.test/");
  EXPECT_EQ(TabUrlsIn("work", ""), std::vector<std::string>{"https://one.test/"});

  // Dismissing the second question drops only that URL.
  controller.CloseSheet(false);
  EXPECT_TRUE(fake_.Drain());
  EXPECT_EQ(SheetOpens().size(), 2u);
  EXPECT_TRUE(controller.outsideUrlQuestions.empty());
}

// Headless nobody sees "openwith": with "ask" each URL opens at once in the
// workspace shown (a remembered site still wins, and shows its workspace),
// and none waits behind a question.
TEST_F(ServicesTest, HeadlessAskOpensOutsideUrlsInTheShownWorkspace) {
  BrowserController& controller = Start(Document(1), [](quorl::Settings& s) {
    s.external_open = "ask";
    s.site_sessions["kept.test"] = "work";
  });
  controller.desktop.personCanAnswer = [] { return false; };
  controller.OpenExternalUrl("https://one.test/");
  controller.OpenExternalUrl("https://kept.test/a");
  controller.OpenExternalUrl("https://two.test/");
  EXPECT_TRUE(fake_.Drain());
  EXPECT_TRUE(SheetOpens().empty());
  EXPECT_TRUE(controller.outsideUrlQuestions.empty());
  const std::vector<std::string> home = TabUrlsIn("home", "");
  EXPECT_EQ(std::count(home.begin(), home.end(), "https://one.test/"), 1);
  EXPECT_EQ(TabUrlsIn("work", ""), (std::vector<std::string>{"https://kept.test/a", "https://two.test/"}));
}

TEST_F(ServicesTest, OutsideUrlTargets) {
  struct Row {
    const char* what;
    std::string externalOpen;
    std::map<std::string, std::string> sites;
    std::string url;
    std::string space;
    std::string folder;
  };
  const Row rows[] = {
      {"current opens in the active space", "current", {}, "https://a.test/", "home", ""},
      {"a space id", "work", {}, "https://a.test/", "work", ""},
      {"an account id opens inside it", "acct", {}, "https://a.test/", "home", "acct"},
      {"a plain group is no target", "grp", {}, "https://a.test/", "home", ""},
      {"remembered site wins, www. ignored", "current", {{"b.test", "work"}}, "https://www.b.test/x", "work", ""},
      {"remembered target gone", "current", {{"b.test", "gone"}}, "https://b.test/", "home", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Set after the start: loading repairs settings that name nothing.
    BrowserController& controller = Start(Document(1));
    controller.model.settings.external_open = row.externalOpen;
    controller.model.settings.site_sessions = row.sites;
    controller.OpenExternalUrl(row.url);
    const std::vector<std::string> urls = TabUrlsIn(row.space, row.folder);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), row.url), 1);
    controller_.reset();
  }
}

TEST_F(ServicesTest, RememberedChoiceAndForgetting) {
  BrowserController& controller = Start(Document(1), [](quorl::Settings& s) { s.external_open = "ask"; });
  controller.OpenExternalInTarget("https://www.c.test/", "acct", true);
  EXPECT_EQ(controller.model.settings.site_sessions.at("c.test"), "acct");
  controller.OpenExternalInTarget("file:///tmp/x", "work", true);  // no site key: nothing stored
  EXPECT_EQ(controller.model.settings.site_sessions.size(), 1u);
  EXPECT_EQ(TabUrlsIn("work", ""), std::vector<std::string>{"file:///tmp/x"});
  controller.OpenExternalInTarget("https://d.test/", "nowhere", true);  // refused
  EXPECT_EQ(controller.model.settings.site_sessions.size(), 1u);
  controller.ForgetSiteSession("c.test");
  EXPECT_TRUE(controller.model.settings.site_sessions.empty());
}

// ---- Popups and adopted browsers ----

TEST_F(ServicesTest, ConcurrentPopupsEachBecomeATabBesideTheirOpener) {
  BrowserController& controller = Start(Document(2));
  CefRefPtr<CefBrowser> first = LiveBrowser("t1");
  controller.ActivateTab("t0", true);
  CefRefPtr<CefBrowser> second = LiveBrowser("t0");
  ASSERT_TRUE(first && second);
  const std::string firstTarget = first->GetMainFrame()->GetIdentifier().ToString();
  const std::string secondTarget = second->GetMainFrame()->GetIdentifier().ToString();
  // Two requests before either view exists.
  fake_.OpenPopup(firstTarget, "https://popup-one.test/");
  fake_.OpenPopup(secondTarget, "https://popup-two.test/");
  ASSERT_TRUE(RunUntil([&] { return controller.model.tabs.size() == 4; }));
  std::map<std::string, std::string> openerOf;
  for (const auto& [id, runtime] : controller.tabs) {
    if (!runtime.openerTabId.empty()) openerOf[id] = runtime.openerTabId;
  }
  ASSERT_EQ(openerOf.size(), 2u);
  std::set<std::string> openers;
  for (const auto& [id, opener] : openerOf) openers.insert(opener);
  EXPECT_EQ(openers, (std::set<std::string>{"t0", "t1"}));
  EXPECT_TRUE(controller.pendingPopups.empty());
}

TEST_F(ServicesTest, AdoptedUrlsLandInTheProfilesSpaceOrAccount) {
  struct Row {
    std::string cachePath;
    std::string space;
    std::string folder;
  };
  const Row rows[] = {
      {"/data/Account-work", "work", ""},
      {"/data/Account-acct", "home", "acct"},
      {"C:\\data\\Account-work", "work", ""},  // either separator
      // The rest open in the active workspace (the last one shown).
      {"/data/Account-", "", ""},
      {"/data/Account-grp", "", ""},  // a plain group is no profile
      {"", "", ""},
  };
  BrowserController& controller = Start(Document(0));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cachePath);
    const std::string url = "https://adopt.test/" + std::to_string(&row - rows);
    const std::string space = row.space.empty() ? controller.model.active_space_id : row.space;
    controller.AdoptPopup(url, row.cachePath);
    const std::vector<std::string> urls = TabUrlsIn(space, row.folder);
    EXPECT_NE(std::find(urls.begin(), urls.end(), url), urls.end());
  }
}

// ---- External applications ----

TEST_F(ServicesTest, ExternalRequestsNeedAFreshGestureInTheirOwnFrame) {
  BrowserController& controller = Start(Document(1));
  CefRefPtr<CefBrowser> browser = LiveBrowser("t0");
  ASSERT_TRUE(browser);
  const int id = browser->GetIdentifier();
  const std::string top = browser->GetMainFrame()->GetIdentifier().ToString();
  const std::string frameA = "frame-a";
  const std::string frameB = "frame-b";

  struct Row {
    const char* what;
    std::string armed;      // frame with the gesture; "" for none
    int64_t waitMs;         // between the gesture and the request
    std::string requesting;
    bool launches;
  };
  const Row rows[] = {
      {"no gesture", "", 0, top, false},
      {"gesture in the same frame", frameA, 0, frameA, true},
      {"iframe gesture does not arm another iframe", frameA, 0, frameB, false},
      {"top page gesture does not arm its iframe", top, 0, frameA, false},
      {"iframe gesture does not arm the top page", frameA, 0, top, false},
      {"still fresh", frameB, 4900, frameB, true},
      {"expired", frameB, 5001, frameB, false},
  };
  int launched = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string url = "mailto:" + std::to_string(&row - rows) + "@b.test";
    {
      test_support::ManualClock clock;
      if (!row.armed.empty()) controller.OnContentExternalGesture(browser, row.armed);
      clock.Advance(row.waitMs);
      controller.OnExternalProtocol(id, row.requesting, url, "https://site0.test/");
    }
    if (row.launches) ++launched;
    ASSERT_TRUE(fake_.Drain());
    ASSERT_TRUE(RunUntil([&] { return static_cast<int>(log_->Launched().size()) == launched; }));
    if (row.launches) {
      EXPECT_EQ(log_->Launched().back(), url);
    }
    // Gestures left over by dropped rows must not leak into the next row.
    controller.externalGestures.clear();
  }

  // A gesture is used up by the first request of its frame; the capitals of
  // a scheme do not matter.
  controller.OnContentExternalGesture(browser, top);
  controller.OnExternalProtocol(id, top, "MAILTO:x@b.test", "https://site0.test/");
  controller.OnExternalProtocol(id, top, "mailto:y@b.test", "https://site0.test/");
  // Activating a tab does not arm it.
  controller.ActivateTab("t0", true);
  controller.OnExternalProtocol(id, top, "mailto:z@b.test", "https://site0.test/");
  // Blocked and browser-loaded schemes never launch.
  for (const char* url : {"ms-msdt:x", "smb://server/share", "ghelp:x", "javascript:1", "file:///etc/passwd"}) {
    controller.OnContentExternalGesture(browser, top);
    controller.OnExternalProtocol(id, top, url, "https://site0.test/");
  }
  // No registered application: nothing.
  controller.OnContentExternalGesture(browser, top);
  controller.OnExternalProtocol(id, top, "nohandler:x", "https://site0.test/");
  // The handler lookup and the launch run on a worker: wait for the one
  // launch, then let every other request finish before counting again.
  ASSERT_TRUE(RunUntil([&] { return static_cast<int>(log_->Launched().size()) == launched + 1; }));
  EXPECT_TRUE(fake_.Drain());
  ASSERT_EQ(static_cast<int>(log_->Launched().size()), launched + 1);
  EXPECT_EQ(log_->Launched().back(), "MAILTO:x@b.test");
  EXPECT_TRUE(SheetOpens().empty());
}

TEST_F(ServicesTest, BackgroundTabsCannotLaunchEvenThroughLinks) {
  BrowserController& controller = Start(Document(2));
  CefRefPtr<CefBrowser> background = LiveBrowser("t1");
  controller.ActivateTab("t0", true);
  ASSERT_TRUE(LiveBrowser("t0"));
  const std::string frame = background->GetMainFrame()->GetIdentifier().ToString();
  controller.OnContentExternalGesture(background, frame);
  controller.OnOpenExternalLink(background, frame, "mailto:a@b.test", "https://site1.test/");
  EXPECT_TRUE(fake_.Drain());
  EXPECT_TRUE(log_->Launched().empty());
}

TEST_F(ServicesTest, BlankPopupsUseTheGestureOfTheirOpenersMainFrame) {
  BrowserController& controller = Start(Document(1));
  CefRefPtr<CefBrowser> opener = LiveBrowser("t0");
  ASSERT_TRUE(opener);
  const std::string openerFrame = opener->GetMainFrame()->GetIdentifier().ToString();
  auto popupTab = [&]() -> std::string {
    for (const auto& [tabId, runtime] : controller.tabs) {
      if (runtime.openerTabId == "t0" && controller.model.FindTab(tabId)) return tabId;
    }
    return "";
  };

  const size_t closedBefore = controller.model.ClosedTabs().size();

  // A blank popup that a page opened only to reach an application: it
  // closes without entering the closed list and uses its opener's gesture.
  fake_.OpenPopup(openerFrame, "about:blank");
  ASSERT_TRUE(RunUntil([&] { return !popupTab().empty() && controller.FindTabRuntime(popupTab())->browser; }));
  const std::string blank = popupTab();
  CefRefPtr<CefBrowser> blankBrowser = controller.FindTabRuntime(blank)->browser;
  // A gesture in one of the opener's iframes is not the opener's.
  controller.OnContentExternalGesture(opener, "opener-iframe");
  controller.OnExternalProtocol(blankBrowser->GetIdentifier(),
                                blankBrowser->GetMainFrame()->GetIdentifier().ToString(), "meet:dropped",
                                "about:blank");
  ASSERT_TRUE(RunUntil([&] { return !controller.model.FindTab(blank); }));
  EXPECT_TRUE(fake_.Drain());
  EXPECT_TRUE(SheetOpens().empty());

  fake_.OpenPopup(openerFrame, "about:blank");
  ASSERT_TRUE(RunUntil([&] { return !popupTab().empty() && controller.FindTabRuntime(popupTab())->browser; }));
  const std::string second = popupTab();
  blankBrowser = controller.FindTabRuntime(second)->browser;
  controller.OnContentExternalGesture(opener, openerFrame);
  controller.OnExternalProtocol(blankBrowser->GetIdentifier(),
                                blankBrowser->GetMainFrame()->GetIdentifier().ToString(), "meet:room",
                                "about:blank");
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 1 && !controller.model.FindTab(second); }));
  EXPECT_EQ(SheetOpens()[0]["origin"], "");
  EXPECT_EQ(controller.model.ClosedTabs().size(), closedBefore);
}

TEST_F(ServicesTest, AppLinksAskThenRememberPerRequestingFrameOrigin) {
  BrowserController& controller = Start(Document(1));
  CefRefPtr<CefBrowser> browser = LiveBrowser("t0");
  const int id = browser->GetIdentifier();
  const std::string top = browser->GetMainFrame()->GetIdentifier().ToString();
  const std::string frame = "embedded-frame";
  controller.OnContentExternalGesture(browser, frame);
  controller.OnExternalProtocol(id, frame, "meet:room-1", "https://frame.test:8443/embed?x");
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 1; }));
  const json question = SheetOpens()[0];
  EXPECT_EQ(question["mode"], "openapp");
  EXPECT_EQ(question["scheme"], "meet");
  EXPECT_EQ(question["app"], "Some App");
  EXPECT_EQ(question["origin"], "https://frame.test:8443");
  EXPECT_EQ(question["host"], "frame.test");

  // While the question is open, further requests are dropped.
  controller.OnContentExternalGesture(browser, frame);
  controller.OnExternalProtocol(id, frame, "meet:room-2", "https://frame.test:8443/");
  EXPECT_TRUE(fake_.Drain());
  EXPECT_EQ(SheetOpens().size(), 1u);

  controller.SaveAppLink("meet:room-1", question["origin"], true);
  ASSERT_TRUE(RunUntil([&] { return log_->Launched().size() == 1; }));
  EXPECT_EQ(quorl::ReadFile(data_ / "app-links.json").value_or(""), "[\n \"meet https://frame.test:8443\"\n]");

  controller.OnContentExternalGesture(browser, frame);
  controller.OnExternalProtocol(id, frame, "meet:room-3", "https://frame.test:8443/other");
  ASSERT_TRUE(RunUntil([&] { return log_->Launched().size() == 2; }));
  // The top page that embeds the remembered frame still asks.
  controller.OnContentExternalGesture(browser, top);
  controller.OnExternalProtocol(id, top, "meet:room-4", "https://top.test/");
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 2; }));
  EXPECT_EQ(log_->Launched().size(), 2u);
}

// Headless nobody can answer "openapp": the request is answered no at once,
// said in the UI state, and the next requests (another app link, a mail
// link) are decided on their own.
TEST_F(ServicesTest, HeadlessAppLinksAreDeclinedWithoutSilencingTheNextRequests) {
  BrowserController& controller = Start(Document(1));
  controller.desktop.personCanAnswer = [] { return false; };
  CefRefPtr<CefBrowser> browser = LiveBrowser("t0");
  const int id = browser->GetIdentifier();
  const std::string top = browser->GetMainFrame()->GetIdentifier().ToString();

  controller.OnContentExternalGesture(browser, top);
  controller.OnExternalProtocol(id, top, "meet:room-1", "https://site0.test/page");
  ASSERT_TRUE(RunUntil([&] { return controller.appLinkDeclined.is_object(); }));
  EXPECT_EQ(controller.appLinkDeclined,
            (json{{"app", "Some App"}, {"origin", "https://site0.test"}, {"scheme", "meet"}, {"url", "meet:room-1"}}));
  const json state = json::parse(controller.uiBridge->BuildStateJson());
  EXPECT_EQ(state["appLinkDeclined"]["url"], "meet:room-1");

  // The next request is decided on its own: a mail link still launches.
  controller.OnContentExternalGesture(browser, top);
  controller.OnExternalProtocol(id, top, "mailto:a@b.test", "https://site0.test/page");
  ASSERT_TRUE(RunUntil([&] { return log_->Launched().size() == 1; }));
  EXPECT_EQ(log_->Launched()[0], "mailto:a@b.test");
  // And a second app link is answered in turn.
  controller.OnContentExternalGesture(browser, top);
  controller.OnExternalProtocol(id, top, "meet:room-2", "https://site0.test/page");
  ASSERT_TRUE(RunUntil([&] { return controller.appLinkDeclined.value("url", "") == "meet:room-2"; }));
  EXPECT_TRUE(fake_.Drain());
  EXPECT_TRUE(SheetOpens().empty());
  EXPECT_EQ(log_->Launched().size(), 1u);
}

// ---- A page's questions ----

// A question names origins (a data: frame's is its tab's site, as an
// embedded page), shows only over its own tab (a workspace switch takes it
// away, the way back brings it again), and never takes the keyboard from
// the toolbar; it comes back with a sheet page loaded again.
TEST_F(ServicesTest, PageQuestionsNameTheSiteAndShowOnlyOverTheirTab) {
  BrowserController& controller = Start(Document(1));
  CefRefPtr<CefBrowser> browser = LiveBrowser("t0");
  ASSERT_TRUE(RunUntil([&] { return browser->GetMainFrame()->GetURL().ToString() == "https://site0.test/"; }));
  // The other workspace has a tab it shows when it is switched to.
  ASSERT_FALSE(controller.NewTab("work", "https://other.test/", false).empty());
  controller.ActivateSpace("work");
  controller.ActivateSpace("home");
  const quorl::PageDialogRequest request{"confirm", "Sign in again", "",
                                         "data:text/html,Ombrix your session expired. Sign in again"};
  ASSERT_TRUE(controller.OnContentPageDialog(browser, request, nullptr));
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 1; }));
  EXPECT_EQ(SheetOpens()[0]["mode"], "pagedialog");
  EXPECT_EQ(SheetOpens()[0]["origin"], "https://site0.test");
  EXPECT_EQ(SheetOpens()[0]["embedded"], true);
  EXPECT_EQ(SheetOpens()[0]["withoutKeyboard"], false);

  controller.ActivateSpace("work");
  EXPECT_TRUE(controller.sheetMode.empty()) << "the question stays with its workspace";
  controller.ActivateSpace("home");
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 2; }));
  EXPECT_EQ(controller.sheetMode, "pagedialog");

  // Someone types in the toolbar: the next question shows without the keyboard.
  controller.CloseSheet(false);
  controller.mainWindow->FocusToolbar();
  ASSERT_TRUE(controller.mainWindow->ChromeHasFocus());
  ASSERT_TRUE(controller.OnContentPageDialog(browser, {"prompt", "Name?", "", "https://site0.test/"}, nullptr));
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 3; }));
  EXPECT_EQ(SheetOpens()[2]["withoutKeyboard"], true);
  EXPECT_EQ(SheetOpens()[2]["embedded"], false);
  test_support::RunFor(300);
  EXPECT_TRUE(controller.mainWindow->ChromeHasFocus());

  // The sheet page's renderer ends: once the page is back, so is the question.
  controller.uiClients[quorl::kUiSheet]->OnRenderProcessTerminated(controller.uiBrowsers[quorl::kUiSheet],
                                                                   TS_PROCESS_CRASHED, 0, "");
  EXPECT_TRUE(controller.sheetMode.empty());
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 4; }, 30000));
  EXPECT_EQ(SheetOpens()[3]["mode"], "pagedialog");
}

// "Don't let this page ask any more" is offered from an origin's second
// question in a tab, and neither a page moving its own address nor frames of
// two origins asking in turn start the count again or lift the mute.
TEST_F(ServicesTest, PageQuestionsAreCountedPerTabAndOrigin) {
  BrowserController& controller = Start(Document(1));
  CefRefPtr<CefBrowser> browser = LiveBrowser("t0");
  ASSERT_TRUE(RunUntil([&] { return browser->GetMainFrame()->GetURL().ToString() == "https://site0.test/"; }));
  int opens = 0;
  // Asks from `url`, then answers the question, muting when asked to; the
  // question's offer, or "not asked" when the page was not let ask.
  auto ask = [&](const std::string& url, bool mute) -> std::string {
    if (!controller.OnContentPageDialog(browser, {"alert", "again?", "", url}, nullptr)) return "not asked";
    if (!RunUntil([&] { return static_cast<int>(SheetOpens().size()) == opens + 1; })) return "no sheet";
    const nlohmann::json shown = SheetOpens()[opens++];
    controller.AnswerPageDialog(shown["id"], true, "", mute);
    return shown["offerMute"] == true ? "offered" : "not offered";
  };
  EXPECT_EQ(ask("https://site0.test/?step=1", false), "not offered");
  EXPECT_EQ(ask("https://site0.test/?step=2", false), "offered") << "a new query started the count again";
  // Frames of another origin asking in turn keep counts of their own.
  EXPECT_EQ(ask("https://frame.test/", false), "not offered");
  EXPECT_EQ(ask("https://site0.test/?step=3", false), "offered");
  EXPECT_EQ(ask("https://frame.test/", false), "offered");
  // Muted, the page stays muted whatever address it moves to.
  EXPECT_EQ(ask("https://site0.test/?step=4", true), "offered");
  EXPECT_EQ(ask("https://site0.test/?step=5", false), "not asked");
  EXPECT_EQ(ask("https://site0.test/other#top", false), "not asked");
  EXPECT_EQ(ask("https://frame.test/", false), "offered") << "the mute belongs to one origin";
}

// ---- Web dark mode ----

TEST_F(ServicesTest, WebDarkSiteModes) {
  struct Row {
    std::string appearance;
    std::string webDark;
    std::string url;
    std::string mode;
  };
  const Row rows[] = {
      {"dark", "auto", "https://a.test/", "on"},
      {"dark", "auto", "http://www.off.test/x", "site-off"},  // www. shares the key
      {"dark", "off", "https://a.test/", "na"},
      {"light", "auto", "https://a.test/", "na"},
      {"dark", "auto", "file:///tmp/a.html", "na"},
      {"dark", "auto", "ombrix://newtab/", "na"},
  };
  BrowserController& controller = Start(Document(0));
  controller.model.settings.web_dark_exceptions = {"off.test"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.appearance + " " + row.webDark + " " + row.url);
    controller.model.settings.appearance = row.appearance;
    controller.model.settings.web_dark = row.webDark;
    EXPECT_EQ(controller.WebDarkSiteMode(row.url), row.mode);
  }
}

TEST_F(ServicesTest, WebDarkSwitchesFollowTheSiteAndItsExceptions) {
  BrowserController& controller =
      Start(Document(1), [](quorl::Settings& s) { s.appearance = "dark"; });
  CefRefPtr<CefBrowser> browser = LiveBrowser("t0");
  const std::string target = browser->GetMainFrame()->GetIdentifier().ToString();
  auto lastOverride = [&] {
    json params;
    for (const auto& call : fake_.Calls()) {
      if (call.target_id == target && call.method == "Emulation.setAutoDarkModeOverride") params = call.params;
    }
    return params;
  };
  EXPECT_TRUE(RunUntil([&] { return lastOverride() == json{{"enabled", true}}; }));

  controller.ToggleWebDarkForSite();
  EXPECT_EQ(controller.model.settings.web_dark_exceptions, std::vector<std::string>{"site0.test"});
  EXPECT_TRUE(RunUntil([&] { return lastOverride() == json::object(); }));
  EXPECT_EQ(controller.TabWebDarkState(*controller.model.FindTab("t0")), "site-off");
  controller.ToggleWebDarkForSite();
  EXPECT_TRUE(controller.model.settings.web_dark_exceptions.empty());
  EXPECT_TRUE(RunUntil([&] { return lastOverride() == json{{"enabled", true}}; }));

  // A page the probe finds dark by itself is left as it is.
  controller.FindTabRuntime("t0")->pageDark = true;
  controller.ApplyWebDark(*controller.FindTabRuntime("t0"));
  EXPECT_TRUE(RunUntil([&] { return lastOverride() == json::object(); }));
  EXPECT_EQ(controller.TabWebDarkState(*controller.model.FindTab("t0")), "native");
}

// ---- Downloads ----

class FakeItem : public CefDownloadItem {
 public:
  bool IsValid() override { return true; }
  bool IsInProgress() override { return state == "running"; }
  bool IsComplete() override { return state == "complete"; }
  bool IsCanceled() override { return state == "canceled"; }
  bool IsInterrupted() override { return state == "interrupted"; }
  int64_t GetCurrentSpeed() override { return 10; }
  int GetPercentComplete() override { return total > 0 ? static_cast<int>(received * 100 / total) : -1; }
  int64_t GetTotalBytes() override { return total; }
  int64_t GetReceivedBytes() override { return received; }
  CefString GetFullPath() override { return path; }
  uint32_t GetId() override { return id; }
  CefString GetURL() override { return url; }
  CefString GetOriginalUrl() override { return url; }
  CefString GetSuggestedFileName() override { return ""; }
  CefString GetContentDisposition() override { return ""; }
  CefString GetMimeType() override { return ""; }
  cef_download_interrupt_reason_t GetInterruptReason() override { return reason; }

  uint32_t id = 1;
  cef_download_interrupt_reason_t reason = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
  std::string url = "https://files.test/a";
  std::string path;
  std::string state = "running";
  int64_t total = 0;
  int64_t received = 0;
  IMPLEMENT_REFCOUNTING(FakeItem);
};

class FakeBefore : public CefBeforeDownloadCallback {
 public:
  void Continue(const CefString& download_path, bool show_dialog) override {
    path = download_path.ToString();
    dialog = show_dialog;
  }
  std::string path = "<not called>";
  bool dialog = false;
  IMPLEMENT_REFCOUNTING(FakeBefore);
};

class FakeItemCallback : public CefDownloadItemCallback {
 public:
  void Cancel() override { ++cancels; }
  void Pause() override {}
  void Resume() override {}
  int cancels = 0;
  IMPLEMENT_REFCOUNTING(FakeItemCallback);
};

CefRefPtr<FakeItem> Item(uint32_t id, const std::string& path = "") {
  CefRefPtr<FakeItem> item = new FakeItem();
  item->id = id;
  item->path = path;
  return item;
}

TEST_F(ServicesTest, DownloadTargetsAreSanitisedAndNeverShared) {
  BrowserController& controller = Start(Document(0));
  CefRefPtr<FakeBefore> first = new FakeBefore();
  CefRefPtr<FakeBefore> second = new FakeBefore();
  controller.OnBeforeDownload(nullptr, Item(1), "../report.pdf", first);
  controller.OnBeforeDownload(nullptr, Item(2), "report.pdf", second);
  EXPECT_EQ(first->path, (downloads_ / "report.pdf").string());
  EXPECT_EQ(second->path, (downloads_ / "report (1).pdf").string());
  EXPECT_FALSE(first->dialog);

  // A download asked for from the page menu is offered for saving.
  controller.requestedDownloadUrls.insert("https://files.test/a");
  CefRefPtr<FakeBefore> requested = new FakeBefore();
  controller.OnBeforeDownload(nullptr, Item(3), "x.bin", requested);
  EXPECT_EQ(requested->path, (downloads_ / "x.bin").string());
  EXPECT_TRUE(requested->dialog);
  EXPECT_TRUE(controller.requestedDownloadUrls.empty());

  // "Ask where to save" starts in the Downloads folder, with a free name.
  controller.model.settings.ask_download = true;
  CefRefPtr<FakeBefore> asked = new FakeBefore();
  controller.OnBeforeDownload(nullptr, Item(5), "report.pdf", asked);
  EXPECT_EQ(asked->path, (downloads_ / "report (2).pdf").string());
  EXPECT_TRUE(asked->dialog);
  controller.model.settings.ask_download = false;

  // Without a Downloads folder the engine picks its own absolute default.
  controller.desktop.downloadsFolder = [] { return fs::path(); };
  CefRefPtr<FakeBefore> noFolder = new FakeBefore();
  controller.OnBeforeDownload(nullptr, Item(4), "y.bin", noFolder);
  EXPECT_EQ(noFolder->path, "");
  ASSERT_EQ(controller.downloads.size(), 5u);
  EXPECT_EQ(controller.downloads.front().id, 5u);  // newest first
}

TEST_F(ServicesTest, DownloadProgressCancelAndCap) {
  BrowserController& controller = Start(Document(0));
  controller.OnBeforeDownload(nullptr, Item(7), "a.bin", new FakeBefore());
  const uint32_t id = controller.downloads.front().id;

  // Cancelled before the engine handed over a callback: its first report
  // with one is cancelled, and the record stays cancelled.
  controller.CancelDownload(id);
  EXPECT_EQ(controller.FindDownload(id)->state, "canceled");
  CefRefPtr<FakeItemCallback> callback = new FakeItemCallback();
  CefRefPtr<FakeItem> item = Item(7, (downloads_ / "a.bin").string());
  item->received = 5;
  controller.OnDownloadUpdated(nullptr, item, callback);
  EXPECT_EQ(callback->cancels, 1);
  item->state = "canceled";
  controller.OnDownloadUpdated(nullptr, item, callback);
  EXPECT_EQ(controller.FindDownload(id)->state, "canceled");
  controller.CancelDownload(id);  // a finished download: nothing
  EXPECT_EQ(callback->cancels, 1);

  // A newer record for the same item takes its reports over.
  controller.OnBeforeDownload(nullptr, Item(8), "b.bin", new FakeBefore());
  controller.OnBeforeDownload(nullptr, Item(8), "b.bin", new FakeBefore());
  CefRefPtr<FakeItem> b = Item(8, (downloads_ / "b (1).bin").string());
  b->total = 10;
  b->received = 10;
  b->state = "complete";
  controller.OnDownloadUpdated(nullptr, b, nullptr);
  EXPECT_EQ(controller.downloads[0].state, "complete");
  EXPECT_EQ(controller.downloads[0].name, "b (1).bin");
  EXPECT_EQ(controller.downloads[1].state, "in_progress");

  // A file the engine could not move into place: failed, with the reason,
  // and the record names where its bytes were kept.
  controller.OnBeforeDownload(nullptr, Item(9), "kept.bin", new FakeBefore());
  CefRefPtr<FakeItem> kept = Item(9, "/data/EngineDownloads/kept.bin");
  kept->state = "interrupted";
  kept->reason = CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
  controller.OnDownloadUpdated(nullptr, kept, nullptr);
  EXPECT_EQ(controller.DownloadsJson()[0]["state"], "failed");
  EXPECT_EQ(controller.DownloadsJson()[0]["error"], "FILE_NO_SPACE");
  EXPECT_EQ(controller.DownloadsJson()[0]["reason"],
            "No space left on the disk of \"" + downloads_.path().string() + "\": free some space and download it again");
  EXPECT_EQ(controller.DownloadsJson()[0]["path"], "/data/EngineDownloads/kept.bin");
  controller.downloads.pop_front();

  // The cap drops the oldest finished records, never running ones.
  for (uint32_t i = 100; i < 160; ++i) controller.OnBeforeDownload(nullptr, Item(i), "c", new FakeBefore());
  EXPECT_EQ(controller.downloads.size(), 61u);  // the two finished records went
  EXPECT_EQ(std::count_if(controller.downloads.begin(), controller.downloads.end(),
                          [](const quorl::DownloadRecord& r) { return r.state != "in_progress"; }),
            0);
  controller.ClearDownloads();
  EXPECT_EQ(controller.downloads.size(), 61u);
}

TEST_F(ServicesTest, OrphanedDownloadsEndOnDisk) {
  BrowserController& controller = Start(Document(0));
  auto startOrphan = [&](uint32_t itemId, const std::string& name, int64_t total) {
    controller.OnBeforeDownload(nullptr, Item(itemId), name, new FakeBefore());
    CefRefPtr<FakeItem> item = Item(itemId, name.empty() ? "" : (downloads_ / name).string());
    item->total = total;
    item->received = 1;
    controller.OnDownloadUpdated(nullptr, item, new FakeItemCallback());
    return controller.downloads.front().id;
  };
  const uint32_t whole = startOrphan(1, "whole.bin", 4);
  const uint32_t stalled = startOrphan(2, "stalled.bin", 100);
  const uint32_t vanished = startOrphan(3, "vanished.bin", 4);
  std::ofstream(downloads_ / "whole.bin") << "abcd";
  std::ofstream(downloads_ / "stalled.bin.crdownload") << "ab";
  controller.OnDownloadBrowserClosed(0);
  EXPECT_TRUE(controller.orphanPollScheduled);

  controller.PollOrphanedDownloads();
  EXPECT_EQ(controller.FindDownload(whole)->state, "complete");
  for (int i = 0; i < 4; ++i) controller.PollOrphanedDownloads();
  EXPECT_EQ(controller.FindDownload(vanished)->state, "canceled");
  EXPECT_EQ(controller.FindDownload(stalled)->state, "in_progress");
  // A partial file that never grows again ends as failed, not polled forever.
  for (int i = 0; i < 40 && controller.FindDownload(stalled)->state == "in_progress"; ++i) {
    controller.PollOrphanedDownloads();
  }
  EXPECT_EQ(controller.FindDownload(stalled)->state, "failed");
}

TEST_F(ServicesTest, RunnableDownloadsOpenOnlyWhenConfirmed) {
  BrowserController& controller = Start(Document(0));
  const fs::path tool = downloads_ / "tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  controller.OnBeforeDownload(nullptr, Item(1), "tool", new FakeBefore());
  CefRefPtr<FakeItem> item = Item(1, tool.string());
  item->state = "complete";
  controller.OnDownloadUpdated(nullptr, item, nullptr);
  const uint32_t id = controller.downloads.front().id;

  controller.OpenDownload(id, false);
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() == 1; }));
  EXPECT_EQ(SheetOpens()[0]["mode"], "openfile");
  EXPECT_TRUE(log_->opened.empty());
  controller.OpenDownload(id, false, true);
  EXPECT_EQ(log_->opened, std::vector<fs::path>{tool});
}

// A package a page downloads by itself is offered once per site, naming
// the site of the page (not the package's address); a page that downloads
// it again and again does not put the question back after the person
// dismissed it. Opening it from the list still asks.
TEST_F(ServicesTest, ADownloadedPackageIsOfferedOncePerSiteNamingIt) {
  BrowserController& controller = Start(Document(1));
  const std::string background = controller.NewTab("home", "https://offer.test/get", false);
  CefRefPtr<CefBrowser> browser = LiveBrowser(background);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(RunUntil([&] { return browser->GetMainFrame()->GetURL().ToString() == "https://offer.test/get"; }));
  const std::string target = browser->GetMainFrame()->GetIdentifier().ToString();
  const auto extensionSheets = [&] {
    std::vector<json> sheets;
    for (const json& open : SheetOpens()) {
      if (open.value("mode", "") == "extension") sheets.push_back(open);
    }
    return sheets;
  };
  const auto completed = [&](size_t count) {
    return RunUntil([&] {
      return controller.downloads.size() == count &&
             std::all_of(controller.downloads.begin(), controller.downloads.end(),
                         [](const quorl::DownloadRecord& r) { return r.state == "complete"; });
    });
  };
  fake_.StartDownload(target, "https://cdn.test/pkg.crx", "pkg.crx", "Cr24");
  ASSERT_TRUE(RunUntil([&] { return extensionSheets().size() == 1; }));
  EXPECT_EQ(extensionSheets()[0]["action"], "file");
  EXPECT_EQ(extensionSheets()[0]["site"], "https://offer.test");
  EXPECT_EQ(extensionSheets()[0]["file"], "pkg.crx");
  controller.CloseSheet(true);  // Escape

  // The same page, again and again: the package waits in Downloads.
  for (int i = 0; i < 3; ++i) fake_.StartDownload(target, "https://cdn.test/pkg.crx", "pkg.crx", "Cr24");
  ASSERT_TRUE(completed(4));
  test_support::RunFor(300);
  EXPECT_EQ(extensionSheets().size(), 1u);
  EXPECT_TRUE(controller.sheetMode.empty());

  // Another site's page offers its own, once.
  CefRefPtr<CefBrowser> shown = LiveBrowser("t0");
  ASSERT_TRUE(RunUntil([&] { return shown->GetMainFrame()->GetURL().ToString() == "https://site0.test/"; }));
  fake_.StartDownload(shown->GetMainFrame()->GetIdentifier().ToString(), "https://cdn.test/other.crx", "other.crx",
                      "Cr24");
  ASSERT_TRUE(RunUntil([&] { return extensionSheets().size() == 2; }));
  EXPECT_EQ(extensionSheets()[1]["site"], "https://site0.test");
  controller.CloseSheet(true);

  // The person opens one from the list: asked, with its site.
  ASSERT_TRUE(completed(5));
  controller.OpenDownload(controller.downloads.back().id, false);
  ASSERT_TRUE(RunUntil([&] { return extensionSheets().size() == 3; }));
  EXPECT_EQ(extensionSheets()[2]["site"], "https://offer.test");
}

TEST_F(ServicesTest, EngineDownloadLandsWithItsProgressInTheState) {
  BrowserController& controller = Start(Document(1));
  CefRefPtr<CefBrowser> browser = LiveBrowser("t0");
  const std::string target = browser->GetMainFrame()->GetIdentifier().ToString();
  fake_.StartDownload(target, "https://files.test/r", "../r.txt", "hello");
  fake_.StartDownload(target, "https://files.test/r", "r.txt", "world");
  ASSERT_TRUE(RunUntil([&] {
    return controller.downloads.size() == 2 && controller.downloads[0].state == "complete" &&
           controller.downloads[1].state == "complete";
  }));
  EXPECT_EQ(quorl::ReadFile(downloads_ / "r.txt").value_or(""), "hello");
  EXPECT_EQ(quorl::ReadFile(downloads_ / "r (1).txt").value_or(""), "world");
  const json state = controller.DownloadsJson();
  EXPECT_EQ(state[0]["received"], 5);
  EXPECT_EQ(state[0]["name"], "r (1).txt");
}

}  // namespace
