// Links that open a tab, on a started controller and a real Chromium, with
// real clicks. The opener's workspace goes direct, or leaves through an HTTP
// proxy that asks for credentials; then the site's host name resolves only
// through that proxy, so a request that reaches the site took the opener's
// route. Whatever
// the link's target and rel say, and whether the click is plain, with the
// middle button or with Ctrl, its URL loads once in a new tab beside its
// opener, in the opener's workspace; a plain click shows the tab, the others
// leave it in the background; a link to a download downloads and leaves no
// tab behind; no tab is saved without its address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "engine/cef_browser.h"
#include "support/engine_test_env.h"
#include "support/full_file_system.h"
#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"
#include "support/manual_clock.h"
#include "support/proxy_store_writer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

// One link per 50 px row.
constexpr char kLinksPage[] =
    "<body style='margin:0'>"
    "<a href='/next?blank' target='_blank' style='position:fixed;left:0;top:0;width:300px;height:40px'>1</a>"
    "<a href='/next?noopener' target='_blank' rel='noopener' "
    "style='position:fixed;left:0;top:50px;width:300px;height:40px'>2</a>"
    "<a href='/next?noreferrer' target='_blank' rel='noreferrer' "
    "style='position:fixed;left:0;top:100px;width:300px;height:40px'>3</a>"
    "<a href='/next?opener' target='_blank' rel='opener' "
    "style='position:fixed;left:0;top:150px;width:300px;height:40px'>4</a>"
    "<a href='/next?named' target='reused' style='position:fixed;left:0;top:200px;width:300px;height:40px'>5</a>"
    "<a href='/next?plain' style='position:fixed;left:0;top:250px;width:300px;height:40px'>6</a>"
    "<a href='/file' target='_blank' style='position:fixed;left:0;top:300px;width:300px;height:40px'>7</a>"
    "<a href='/slow' target='_blank' style='position:fixed;left:0;top:350px;width:300px;height:40px'>8</a>"
    "<a href='/pause' target='_blank' style='position:fixed;left:0;top:400px;width:300px;height:40px'>9</a>"
    "</body>";
constexpr int kNamedY = 220;
constexpr int kDownloadY = 320;
constexpr int kSlowDownloadY = 370;
constexpr int kPausedDownloadY = 420;

// "/slow" trickles its file over about ten seconds: longer than the watch
// over a closed tab's download waits for a file that is missing.
constexpr int kSlowChunks = 10;
constexpr size_t kSlowChunkBytes = 8 * 1024;

// "/pause" sends half its file, then nothing until the test lets it go on.
constexpr size_t kPauseHalfBytes = 8 * 1024;

// Input.dispatchMouseEvent's modifier bit for Ctrl.
constexpr int kCtrl = 2;

constexpr char kSiteHost[] = "links.test";

class PopupLinksOnChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [this](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          if (request.Path() == "/pause") {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Disposition: attachment; filename=\"paused.bin\"\r\nContent-Length: " +
                               std::to_string(2 * kPauseHalfBytes) + "\r\nConnection: close\r\n\r\n";
            if (!connection.Write(head + std::string(kPauseHalfBytes, 'a'))) return;
            for (int i = 0; i < 1200 && !go_on_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            connection.Write(std::string(kPauseHalfBytes, 'b'));
          } else if (request.Path() == "/file") {
            connection.Respond(200, std::string(64 * 1024, 'd'), "application/octet-stream",
                               {{"Content-Disposition", "attachment; filename=\"report.bin\""}});
          } else if (request.Path() == "/slow") {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Disposition: attachment; filename=\"slow.bin\"\r\nContent-Length: " +
                               std::to_string(kSlowChunks * kSlowChunkBytes) + "\r\nConnection: close\r\n\r\n";
            if (!connection.Write(head)) return;
            for (int i = 0; i < kSlowChunks; ++i) {
              std::this_thread::sleep_for(std::chrono::seconds(1));
              if (!connection.Write(std::string(kSlowChunkBytes, 's'))) return;
            }
          } else if (request.Path() == "/next") {
            connection.Respond(200, "<title>Next</title>next", "text/html", {{"Cache-Control", "no-store"}});
          } else {
            connection.Respond(200, kLinksPage, "text/html");
          }
        });
    proxy_.MapHost(kSiteHost, server_->port());
    site_ = Proxied() ? std::string(kSiteHost) : "127.0.0.1";
    ProxyState proxies;
    proxies.nodes.push_back(test_support::LoopbackHttpNode("n1", proxy_.port(), "proxyuser", "proxypass"));
    ASSERT_TRUE(test_support::WriteTestProxyStore(root_ / "data", proxies));

    env_.Set("QUORL_USER_DATA_DIR", (root_ / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    controller_ = std::make_unique<BrowserController>();
    std::filesystem::create_directories(root_ / "downloads");
    controller_->desktop.downloadsFolder = [this] { return root_ / "downloads"; };
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
    // The opener lives in a workspace of its own, with its own route.
    space_ = controller_->CreateSpace("Links", "", "", "");
    ASSERT_FALSE(space_.empty());
    if (Proxied()) controller_->SetSpaceProxy(space_, "n1");
    opener_ = controller_->NewTab(space_, SiteUrl("/links"), true);
    ASSERT_FALSE(opener_.empty());
    ASSERT_TRUE(RunUntil([&] {
      CefRefPtr<CefBrowser> page = OpenerBrowser();
      return page && !page->IsLoading() && EvaluateInPage(page, "document.links.length") == 9;
    }, 60000));
  }
  void TearDown() override {
    go_on_ = true;
    controller_.reset();
  }

  virtual bool Proxied() const { return true; }

  std::string SiteUrl(const std::string& target) const {
    return "http://" + site_ + ":" + std::to_string(server_->port()) + target;
  }

  CefRefPtr<CefBrowser> OpenerBrowser() {
    const TabRuntime* runtime = controller_->FindTabRuntime(opener_);
    return runtime ? runtime->browser : nullptr;
  }

  void Click(int y, const std::string& button, int modifiers) {
    CefRefPtr<CefBrowser> page = OpenerBrowser();
    ASSERT_TRUE(page);
    test_support::ClickInPage(page, 100, y, button, modifiers);
  }

  std::vector<std::string> TabsOfSpace() {
    std::vector<std::string> ids;
    for (const Tab* tab : controller_->model.TabsInSpaceOrder(space_)) ids.push_back(tab->id);
    return ids;
  }

  // The requests the site has had for `target`, with their Referer.
  std::vector<std::string> ReferersOf(const std::string& target) {
    std::vector<std::string> referers;
    for (const auto& request : server_->requests()) {
      if (request.target == target) referers.push_back(request.Header("referer"));
    }
    return referers;
  }

  // What the workspace's tabs show, for a failure's message.
  std::string Describe(const std::string& target) {
    std::string text = "site requests for " + target + ": " + std::to_string(ReferersOf(target).size());
    for (const std::string& id : TabsOfSpace()) {
      const TabRuntime* runtime = controller_->FindTabRuntime(id);
      text += "\n  tab " + controller_->model.FindTab(id)->url;
      if (runtime && runtime->browser) {
        text += " showing " + runtime->browser->GetMainFrame()->GetURL().ToString() +
                (runtime->browser->IsLoading() ? " (loading)" : "");
      }
    }
    return text;
  }

  // The addresses of the tabs workspace.json holds after a save now.
  std::vector<std::string> SavedTabUrls() {
    controller_->SaveNow(true);
    std::vector<std::string> urls;
    const auto saved = nlohmann::json::parse(ReadFile(controller_->dataDir / "workspace.json").value_or("{}"));
    for (const auto& tab : saved.value("tabs", nlohmann::json::array())) urls.push_back(tab.value("url", ""));
    return urls;
  }

  // Starts the paused download and waits until Chromium has closed the tab
  // its link opened: from then on only the engine's reports can tell how
  // the download goes. Returns its record's id, 0 on failure.
  uint32_t StartPausedDownloadAndLoseItsTab() {
    go_on_ = false;
    const size_t before = controller_->downloads.size();
    Click(kPausedDownloadY, "left", 0);
    if (!RunUntil([&] { return controller_->downloads.size() == before + 1; }, 30000)) return 0;
    const uint32_t id = controller_->downloads.front().id;
    auto tab = controller_->downloadTabs.find(id);
    if (tab == controller_->downloadTabs.end()) return 0;
    const std::string tabId = tab->second;
    const bool closed = RunUntil([&] {
      const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
      return !runtime || !runtime->browser;
    }, 30000);
    return closed ? id : 0;
  }

  test_support::TempDir root_;
  test_support::ScopedEnv env_;
  std::atomic<bool> go_on_{false};
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  test_support::LoopbackProxy proxy_{test_support::LoopbackProxy::Kind::kHttp, "proxyuser", "proxypass"};
  std::unique_ptr<BrowserController> controller_;
  std::string site_;
  std::string space_;
  std::string opener_;
};

class PopupLinksOnEachRouteTest : public PopupLinksOnChromiumTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool Proxied() const override { return GetParam(); }
};

TEST_P(PopupLinksOnEachRouteTest, LinksOpenTheirUrlInANewTabBesideTheOpener) {
  struct Case {
    const char* link;  // the query of the link's URL
    int y;
    const char* button;
    int modifiers;
    bool foreground;
    bool referer;
  };
  const Case cases[] = {
      {"blank", 20, "left", 0, true, true},
      {"noopener", 70, "left", 0, true, true},
      {"noreferrer", 120, "left", 0, true, false},
      {"opener", 170, "left", 0, true, true},
      {"plain", 270, "middle", 0, false, true},   // the middle button: a background tab
      {"plain", 270, "left", kCtrl, false, true},  // Ctrl+click: the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + c.button + (c.modifiers ? " with Ctrl" : ""));
    const std::string target = std::string("/next?") + c.link;
    const std::string url = SiteUrl(target);
    const size_t requestsBefore = ReferersOf(target).size();
    Click(c.y, c.button, c.modifiers);

    // A new tab right after the opener, in its workspace, at the link's URL.
    ASSERT_TRUE(RunUntil([&] {
      const std::vector<std::string> tabs = TabsOfSpace();
      if (tabs.size() != 2) return false;
      const Tab* tab = controller_->model.FindTab(tabs[1]);
      const TabRuntime* runtime = controller_->FindTabRuntime(tabs[1]);
      return tab && tab->url == url && runtime && runtime->browser && !runtime->browser->IsLoading() &&
             runtime->browser->GetMainFrame()->GetURL().ToString() == url;
    }, 30000)) << Describe(target);
    const std::vector<std::string> tabs = TabsOfSpace();
    EXPECT_EQ(tabs[0], opener_);
    const std::string opened = tabs[1];
    EXPECT_EQ(controller_->FindTabRuntime(opened)->openerTabId, opener_);
    if (c.foreground) {
      EXPECT_TRUE(RunUntil([&] { return controller_->model.ActiveTabId() == opened; }, 30000));
    } else {
      EXPECT_EQ(controller_->model.ActiveTabId(), opener_);
    }
    // Loaded once, through the opener's route (the only way to the site).
    const std::vector<std::string> referers = ReferersOf(target);
    ASSERT_EQ(referers.size(), requestsBefore + 1);
    EXPECT_EQ(!referers.back().empty(), c.referer) << referers.back();
    const std::vector<std::string> saved = SavedTabUrls();
    EXPECT_EQ(std::count(saved.begin(), saved.end(), url), 1);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), ""), 0);

    controller_->CloseTab(opened, false);
    controller_->ActivateTab(opener_, true);
    ASSERT_TRUE(RunUntil([&] { return TabsOfSpace().size() == 1 && !controller_->FindTabRuntime(opened); }, 30000));
  }
}

// A page on a direct route shows its first document before the engine can
// listen to it, often enough; through the proxy its request waits on the
// engine, which must let it go before the page is reported.
INSTANTIATE_TEST_SUITE_P(Routes, PopupLinksOnEachRouteTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Proxy" : "Direct"; });

TEST_F(PopupLinksOnChromiumTest, ANamedTargetIsOneTabLoadedOncePerClick) {
  const std::string url = SiteUrl("/next?named");
  Click(kNamedY, "left", 0);
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<std::string> tabs = TabsOfSpace();
    return tabs.size() == 2 && controller_->model.FindTab(tabs[1])->url == url;
  }, 30000));
  const std::string named = TabsOfSpace()[1];
  EXPECT_EQ(ReferersOf("/next?named").size(), 1u);

  controller_->ActivateTab(opener_, true);
  Click(kNamedY, "left", 0);
  ASSERT_TRUE(RunUntil([&] { return ReferersOf("/next?named").size() == 2; }, 30000));
  EXPECT_EQ(TabsOfSpace(), (std::vector<std::string>{opener_, named}));
}

TEST_F(PopupLinksOnChromiumTest, ABlankTargetLinkToADownloadLeavesNoTab) {
  Click(kDownloadY, "left", 0);
  ASSERT_TRUE(RunUntil([&] {
    return !controller_->downloads.empty() && controller_->downloads.front().state == "complete";
  }, 30000)) << "downloads: " << controller_->downloads.size();
  EXPECT_EQ(controller_->downloads.front().received, 64 * 1024);
  EXPECT_TRUE(std::filesystem::exists(controller_->downloads.front().path));
  // The tab the link opened goes once its download runs; the opener stays
  // in front.
  EXPECT_TRUE(RunUntil([&] { return TabsOfSpace() == std::vector<std::string>{opener_}; }, 30000));
  EXPECT_EQ(controller_->model.ActiveTabId(), opener_);
  const std::vector<std::string> saved = SavedTabUrls();
  EXPECT_EQ(std::count(saved.begin(), saved.end(), ""), 0);
}

// The tab such a link opens may end before the engine's first report of
// its download; the download's record still follows the file to its end.
// The race is rare, so the link is clicked many times in a row.
TEST_F(PopupLinksOnChromiumTest, EveryDownloadOfABlankTargetLinkEndsWithItsFile) {
  constexpr size_t kClicks = 30;
  for (size_t i = 1; i <= kClicks; ++i) {
    Click(kDownloadY, "left", 0);
    ASSERT_TRUE(RunUntil([&] { return controller_->downloads.size() == i; }, 30000)) << "click " << i;
    controller_->ActivateTab(opener_, true);
  }
  ASSERT_TRUE(RunUntil([&] {
    return std::none_of(controller_->downloads.begin(), controller_->downloads.end(),
                        [](const DownloadRecord& record) { return record.state == "in_progress"; });
  }, 120000));
  std::set<std::string> paths;
  for (const DownloadRecord& record : controller_->downloads) {
    SCOPED_TRACE("record " + std::to_string(record.id) + " " + record.path);
    EXPECT_EQ(record.state, "complete");
    EXPECT_EQ(record.received, 64 * 1024);
    EXPECT_EQ(std::filesystem::path(record.path).parent_path(), root_ / "downloads");
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(record.path, ec), 64u * 1024);
    paths.insert(record.path);
  }
  EXPECT_EQ(paths.size(), kClicks);
  EXPECT_TRUE(RunUntil([&] { return TabsOfSpace() == std::vector<std::string>{opener_}; }, 30000));
}

// A download that outlasts the tab its link opened (Chromium closes that
// tab) is followed to its end, however long it takes; while it runs the
// Downloads folder holds its partial file with the bytes so far, never a
// link to nothing.
TEST_F(PopupLinksOnChromiumTest, ASlowDownloadOfABlankTargetLinkIsFollowedToItsEnd) {
  Click(kSlowDownloadY, "left", 0);
  ASSERT_TRUE(RunUntil([&] { return !controller_->downloads.empty(); }, 30000));
  const uint32_t id = controller_->downloads.front().id;
  std::set<std::string> dangling;
  int64_t receivedWhileRunning = 0;
  ASSERT_TRUE(RunUntil([&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "downloads", ec)) {
      if (entry.is_symlink(ec) && !std::filesystem::exists(entry.path(), ec)) dangling.insert(entry.path().string());
    }
    const DownloadRecord* record = controller_->FindDownload(id);
    if (record && record->state == "in_progress") receivedWhileRunning = record->received;
    return !record || record->state != "in_progress";
  }, 90000));
  EXPECT_TRUE(dangling.empty()) << *dangling.begin();
  const DownloadRecord* record = controller_->FindDownload(id);
  ASSERT_TRUE(record);
  const int64_t size = kSlowChunks * kSlowChunkBytes;
  EXPECT_EQ(record->state, "complete");
  EXPECT_EQ(record->received, size);
  EXPECT_GT(receivedWhileRunning, 0);
  EXPECT_EQ(record->path, (root_ / "downloads" / "slow.bin").string());
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(record->path, ec), static_cast<uintmax_t>(size));
  EXPECT_FALSE(std::filesystem::exists(record->path + ".crdownload", ec));
}

// A download that pauses longer than any watch of a growing file would
// wait, after Chromium closed the tab its link opened, is still running
// while the engine says so, and completes when the server goes on. Time
// for the wait is moved by hand.
TEST_F(PopupLinksOnChromiumTest, APausedDownloadOfABlankTargetLinkRunsUntilTheEngineEndsIt) {
  const uint32_t id = StartPausedDownloadAndLoseItsTab();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunUntil([&] { return controller_->FindDownload(id)->received > 0; }, 30000));
  {
    test_support::ManualClock clock;
    clock.Advance(40000);
  }
  const DownloadRecord* record = controller_->FindDownload(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, "in_progress") << record->reason;
  EXPECT_EQ(record->received, static_cast<int64_t>(kPauseHalfBytes));

  go_on_ = true;
  ASSERT_TRUE(RunUntil([&] { return controller_->FindDownload(id)->state != "in_progress"; }, 30000));
  record = controller_->FindDownload(id);
  EXPECT_EQ(record->state, "complete") << record->reason;
  EXPECT_EQ(record->path, (root_ / "downloads" / "paused.bin").string());
  EXPECT_TRUE(ReadFile(record->path) == std::string(kPauseHalfBytes, 'a') + std::string(kPauseHalfBytes, 'b'));
  EXPECT_FALSE(std::filesystem::exists(record->path + ".crdownload"));
}

// The same download failing where its file should go says why, as one
// from a tab that stayed does, and its bytes are kept.
TEST_F(PopupLinksOnChromiumTest, AFailedDownloadOfABlankTargetLinkSaysWhy) {
  std::ofstream(root_ / "blocker") << "a file where the Downloads folder should be";
  test_support::FullFileSystem full;
  test_support::FullFileSystem readOnly;
  struct Case {
    const char* what;
    std::filesystem::path folder;
    std::function<bool()> prepare;
    const char* error;
    const char* words;
  };
  const Case cases[] = {
      {"the Downloads folder is a file", root_ / "blocker", [] { return true; }, "FILE_FAILED",
       "is a file, not a folder"},
      {"no space left", full.path() / "Downloads",
       [&] { return std::filesystem::create_directories(full.path() / "Downloads") && full.Fill(); },
       "FILE_NO_SPACE", "No space left on the disk of"},
      {"a folder that cannot be written to", readOnly.path() / "Downloads",
       [&] { return std::filesystem::create_directories(readOnly.path() / "Downloads") && readOnly.MakeReadOnly(); },
       "FILE_ACCESS_DENIED", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!full.Mounted() && c.folder.string().rfind(full.path().string(), 0) == 0) continue;
    if (!readOnly.Mounted() && c.folder.string().rfind(readOnly.path().string(), 0) == 0) continue;
    ASSERT_TRUE(c.prepare());
    controller_->desktop.downloadsFolder = [folder = c.folder] { return folder; };
    const uint32_t id = StartPausedDownloadAndLoseItsTab();
    ASSERT_NE(id, 0u);
    go_on_ = true;
    ASSERT_TRUE(RunUntil([&] { return controller_->FindDownload(id)->state != "in_progress"; }, 30000));
    const DownloadRecord* record = controller_->FindDownload(id);
    EXPECT_EQ(record->state, "failed");
    EXPECT_EQ(record->error, c.error);
    EXPECT_NE(record->reason.find(c.words), std::string::npos) << record->reason;
    EXPECT_NE(record->reason.find("the downloaded file is kept at"), std::string::npos) << record->reason;
    EXPECT_EQ(ReadFile(record->path).value_or("").size(), 2 * kPauseHalfBytes) << record->path;
    controller_->ActivateTab(opener_, true);
  }
  if (!full.Mounted()) GTEST_SKIP() << "the full and read-only cases need a file system of their own: " << full.Problem();
}

}  // namespace
}  // namespace quorl
