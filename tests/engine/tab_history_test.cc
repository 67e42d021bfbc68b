// What a tab's history steps and loads report, on a real Chromium through
// the MCP tab tools of a started controller: a step back or forward right
// after a load moves the tab and answers with the page it moved to, one
// right after a click (by the page script or by real mouse input) moves
// from the page the click reached, a tab with nowhere to step says so, a
// sleeping tab's reload wakes it, a call right after a sleep acts as on an
// awake tab, and a load
// that fails (a refused connection, a host that does not resolve) is
// reported as failed with the net error's name, in the tool's result and
// in the tab's state.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/mcp_controller_fixture.h"

namespace quorl {
namespace {

using test_support::RunUntil;

// A loopback port that was just let go: a connection to it is refused.
int PortNobodyListensOn() {
  test_support::LoopbackHttpServer closed([](const test_support::HttpRequest&, test_support::HttpConnection&) {});
  return closed.port();
}

class TabHistoryTest : public test_support::McpControllerTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const std::string path = request.Path();
          // "/from/X": a page whose one link leads to "/X".
          if (path.rfind("/from/", 0) == 0) {
            connection.Respond(200, "<title>Page " + path + "</title><a id=\"go\" href=\"" + path.substr(5) +
                                        "\">go</a>", "text/html");
            return;
          }
          // Pages that answer late: one that commits, one without content
          // (its navigation never commits).
          if (path == "/late" || path == "/nothing") std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (path == "/nothing") {
            connection.Respond(204, "");
            return;
          }
          connection.Respond(200, "<title>Page " + path + "</title><body>" + path + "</body>", "text/html");
        });
    McpControllerTest::SetUp();
  }
  nlohmann::json Step(const std::string& tabId, const std::string& action) {
    return Call("ombrix_tab_navigate", {{"tabId", tabId}, {"action", action}, {"timeoutMs", 20000}});
  }

  int RequestsFor(const std::string& path) const {
    int count = 0;
    for (const test_support::HttpRequest& request : server_->requests()) count += request.Path() == path;
    return count;
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
};

TEST_F(TabHistoryTest, StepsRightAfterALoadMoveTheTabAndAnswerWithItsNewPage) {
  // The first tab of a new workspace has nowhere to go back to.
  const std::string space = Payload(Call("ombrix_space_manage", {{"action", "create"}, {"name", "Fresh"}}))["spaceId"];
  const nlohmann::json opened =
      Call("ombrix_tab_open", {{"url", server_->Url("/a")}, {"spaceId", space}, {"timeoutMs", 20000}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  const std::string tabId = Payload(opened)["tabId"];
  EXPECT_FALSE(controller_->FindTabRuntime(tabId)->canGoBack);
  const nlohmann::json nowhere = Step(tabId, "back");
  EXPECT_TRUE(nowhere["isError"]) << nowhere.dump();
  EXPECT_EQ(Payload(nowhere)["ok"], false);
  EXPECT_EQ(controller_->model.FindTab(tabId)->url, server_->Url("/a"));

  const nlohmann::json second = Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", server_->Url("/b")}});
  ASSERT_FALSE(second["isError"]) << second.dump();
  // No pause: the step is taken at once and answered once it has committed.
  const nlohmann::json back = Step(tabId, "back");
  ASSERT_FALSE(back["isError"]) << back.dump();
  EXPECT_EQ(Payload(back)["url"], server_->Url("/a"));
  EXPECT_EQ(Payload(back)["title"], "Page /a");
  EXPECT_EQ(controller_->model.FindTab(tabId)->url, server_->Url("/a"));
  EXPECT_FALSE(controller_->FindTabRuntime(tabId)->canGoBack);
  EXPECT_TRUE(controller_->FindTabRuntime(tabId)->canGoForward);

  const nlohmann::json forward = Step(tabId, "forward");
  ASSERT_FALSE(forward["isError"]) << forward.dump();
  EXPECT_EQ(Payload(forward)["url"], server_->Url("/b"));
  EXPECT_EQ(Payload(forward)["title"], "Page /b");
  const nlohmann::json beyond = Step(tabId, "forward");
  EXPECT_TRUE(beyond["isError"]) << beyond.dump();
  EXPECT_EQ(controller_->model.FindTab(tabId)->url, server_->Url("/b"));
}

// A tab opened on the blank page has no load of its own yet: sent to a page
// that answers late, it answers once that page has loaded, not from the
// blank page it still shows when the call comes.
TEST_F(TabHistoryTest, ATabOpenedOnTheBlankPageAnswersWithThePageItWasSentTo) {
  const nlohmann::json opened =
      Call("ombrix_tab_open", {{"url", "about:blank"}, {"waitForLoad", true}, {"timeoutMs", 20000}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  const std::string tabId = Payload(opened)["tabId"];
  const nlohmann::json sent =
      Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", server_->Url("/late")}, {"timeoutMs", 20000}});
  ASSERT_FALSE(sent["isError"]) << sent.dump();
  EXPECT_EQ(Payload(sent)["url"], server_->Url("/late")) << sent.dump();
  EXPECT_EQ(Payload(sent)["title"], "Page /late") << sent.dump();
  EXPECT_FALSE(controller_->FindTabRuntime(tabId)->loading);
}

// An agent clicks a link and steps back at once, as agents do. The link's
// page answers late, so the step is asked for before the click's navigation
// commits: it waits for that commit (or for the navigation's refusal, a
// link answered without content) and moves from the page the click reached.
// Alike for a click the page script makes (by selector) and for one made
// of real mouse input (at the link's centre, by coordinates).
TEST_F(TabHistoryTest, AStepRightAfterAClickActsOnTheHistoryTheClickLeft) {
  const nlohmann::json opened = Call("ombrix_tab_open", {{"url", server_->Url("/start")}, {"timeoutMs", 20000}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  const std::string tabId = Payload(opened)["tabId"];
  struct Case {
    std::string link;
    std::string backTo;
  };
  const Case cases[] = {
      {"/late", "/from/late"},     // the click's page commits: back returns to the link's page
      {"/nothing", "/start"},      // nothing commits: back leaves the link's page
  };
  // The click's target: the link by selector, or the point at its centre.
  auto target = [&](bool byPoint) {
    if (!byPoint) return nlohmann::json{{"tabId", tabId}, {"selector", "#go"}};
    const nlohmann::json centre = Call(
        "ombrix_page_eval",
        {{"tabId", tabId},
         {"expression", "(() => { const r = document.getElementById('go').getBoundingClientRect();"
                        " return [r.left + r.width / 2, r.top + r.height / 2]; })()"}});
    EXPECT_FALSE(centre["isError"]) << centre.dump();
    return nlohmann::json{{"tabId", tabId}, {"x", Payload(centre)["result"][0]}, {"y", Payload(centre)["result"][1]}};
  };
  for (int round = 0; round < 12; ++round) {
    const bool byPoint = round % 2 == 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.link + (byPoint ? " by point" : " by selector") + " round " + std::to_string(round));
      ASSERT_FALSE(Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", server_->Url("/start")}})["isError"]);
      ASSERT_FALSE(Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", server_->Url("/from" + c.link)}})["isError"]);
      const nlohmann::json clicked = Call("ombrix_page_click", target(byPoint));
      ASSERT_FALSE(clicked["isError"]) << clicked.dump();
      ASSERT_EQ(Payload(clicked)["tag"], "a") << clicked.dump();
      const nlohmann::json back = Step(tabId, "back");
      EXPECT_FALSE(back["isError"]) << back.dump();
      EXPECT_EQ(Payload(back)["url"], server_->Url(c.backTo)) << back.dump();
      EXPECT_EQ(Payload(back)["title"], "Page " + c.backTo) << back.dump();
      EXPECT_EQ(controller_->model.FindTab(tabId)->url, server_->Url(c.backTo));
    }
  }
}

// A sleeping tab's reload is its waking: the call answers once the page the
// tab wakes to has loaded, and that page is asked for once.
TEST_F(TabHistoryTest, ReloadingASleepingTabAnswersOnceItsPageHasLoaded) {
  ASSERT_FALSE(Call("ombrix_tab_open", {{"url", server_->Url("/front")}, {"timeoutMs", 20000}})["isError"]);
  // In a workspace of its own that is not the active one.
  const std::string space = Payload(Call("ombrix_space_manage", {{"action", "create"}, {"name", "Other"}}))["spaceId"];
  const nlohmann::json opened = Call("ombrix_tab_open", {{"url", server_->Url("/sleeper")},
                                                         {"spaceId", space},
                                                         {"foreground", false},
                                                         {"timeoutMs", 20000}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  const std::string tabId = Payload(opened)["tabId"];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_FALSE(Call("ombrix_tab_manage", {{"tabId", tabId}, {"action", "sleep"}})["isError"]);
    ASSERT_TRUE(RunUntil([&] {
      const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
      return runtime && !runtime->browser && !runtime->view;
    }, 30000)) << "the tab sleeps";
    const int asked = RequestsFor("/sleeper");
    const nlohmann::json reloaded = Step(tabId, "reload");
    EXPECT_FALSE(reloaded["isError"]) << reloaded.dump();
    EXPECT_FALSE(Payload(reloaded).contains("timedOut")) << reloaded.dump();
    EXPECT_EQ(Payload(reloaded)["url"], server_->Url("/sleeper"));
    EXPECT_EQ(Payload(reloaded)["title"], "Page /sleeper");
    EXPECT_EQ(RequestsFor("/sleeper"), asked + 1) << "woken, not woken and reloaded";
  }
}

// An agent puts a tab to sleep and works on it again at once, while its
// browser is still closing: every call acts as on an awake tab. It waits for
// the sleep to end, wakes the tab once, on its own page (a goto: on the page
// it was sent to, the one it slept on never asked for again), and answers
// from that page.
TEST_F(TabHistoryTest, ACallRightAfterSleepActsAsOnAnAwakeTab) {
  const nlohmann::json front = Call("ombrix_tab_open", {{"url", server_->Url("/front")}, {"timeoutMs", 20000}});
  ASSERT_FALSE(front["isError"]) << front.dump();
  const std::string frontId = Payload(front)["tabId"];
  // In a workspace of its own that is not the active one.
  const std::string space = Payload(Call("ombrix_space_manage", {{"action", "create"}, {"name", "Other"}}))["spaceId"];
  std::string page = "/sleeper";
  const nlohmann::json opened = Call("ombrix_tab_open", {{"url", server_->Url(page)},
                                                         {"spaceId", space},
                                                         {"foreground", false},
                                                         {"timeoutMs", 20000}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  const std::string tabId = Payload(opened)["tabId"];

  struct Case {
    std::string name;
    // The call; `sentTo` is the page a goto sends the tab to, else empty.
    std::function<nlohmann::json(const std::string& sentTo)> call;
    bool sends = false;
  };
  const Case cases[] = {
      {"reload", [&](const std::string&) { return Step(tabId, "reload"); }},
      {"eval",
       [&](const std::string&) {
         return Call("ombrix_page_eval", {{"tabId", tabId}, {"expression", "location.pathname"}});
       }},
      {"snapshot", [&](const std::string&) { return Call("ombrix_page_snapshot", {{"tabId", tabId}}); }},
      {"screenshot", [&](const std::string&) { return Call("ombrix_page_screenshot", {{"tabId", tabId}}); }},
      {"goto",
       [&](const std::string& sentTo) {
         return Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", server_->Url(sentTo)}, {"timeoutMs", 20000}});
       },
       true},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " round " + std::to_string(round));
      // A goto makes its tab the active one, and the active tab never sleeps.
      ASSERT_FALSE(Call("ombrix_tab_manage", {{"tabId", frontId}, {"action", "activate"}})["isError"]);
      ASSERT_TRUE(RunUntil([&] {
        const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
        return runtime && runtime->browser && !runtime->loading;
      }, 30000)) << "the tab is awake";
      const std::string sentTo = c.sends ? "/sent/" + std::to_string(round) : "";
      const int askedBefore = RequestsFor(page);
      const nlohmann::json slept = Call("ombrix_tab_manage", {{"tabId", tabId}, {"action", "sleep"}});
      ASSERT_EQ(Payload(slept)["sleeping"], true) << slept.dump();
      const nlohmann::json result = c.call(sentTo);
      EXPECT_FALSE(result["isError"]) << result.dump().substr(0, 600);
      EXPECT_FALSE(Payload(result).contains("timedOut")) << result.dump().substr(0, 600);
      const std::string shown = c.sends ? sentTo : page;
      if (c.name == "eval") {
        EXPECT_EQ(Payload(result)["result"], shown);
      }
      if (c.name == "snapshot" || c.name == "reload" || c.name == "goto") {
        EXPECT_EQ(Payload(result)["url"], server_->Url(shown)) << result.dump().substr(0, 600);
      }
      ASSERT_TRUE(RunUntil([&] {
        const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
        return runtime && runtime->browser && !runtime->loading;
      }, 30000)) << "the tab is awake afterwards";
      EXPECT_EQ(controller_->model.FindTab(tabId)->url, server_->Url(shown));
      EXPECT_EQ(controller_->FindTabRuntime(tabId)->browser->GetMainFrame()->GetURL().ToString(),
                server_->Url(shown));
      if (c.sends) {
        EXPECT_EQ(RequestsFor(page), askedBefore) << "the page the tab slept on is not loaded again";
        EXPECT_EQ(RequestsFor(sentTo), 1);
        page = sentTo;
      } else {
        EXPECT_EQ(RequestsFor(page), askedBefore + 1) << "woken once";
      }
    }
  }
}

TEST_F(TabHistoryTest, FailedLoadsAreReportedAsFailedWithTheErrorName) {
  const int refusedPort = PortNobodyListensOn();
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(refusedPort) + "/", "net::ERR_CONNECTION_REFUSED"},
      {"http://nowhere.invalid/", "net::ERR_NAME_NOT_RESOLVED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const nlohmann::json opened = Call("ombrix_tab_open", {{"url", c.url}, {"timeoutMs", 20000}});
    EXPECT_TRUE(opened["isError"]) << opened.dump();
    EXPECT_EQ(Payload(opened)["ok"], false);
    EXPECT_EQ(Payload(opened)["loadError"], c.error) << opened.dump();
    EXPECT_EQ(Payload(opened)["title"], "") << "an error page's title is no page title";
    const std::string tabId = Payload(opened)["tabId"];
    const nlohmann::json listed = Call("ombrix_tab_list", {{"query", c.url}});
    ASSERT_EQ(Payload(listed)["tabs"].size(), 1u) << listed.dump();
    EXPECT_EQ(Payload(listed)["tabs"][0]["loadError"], c.error);

    // The same tab, navigated again to the same failing address, still fails;
    // a page that loads clears the error.
    const nlohmann::json again = Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", c.url}});
    EXPECT_TRUE(again["isError"]) << again.dump();
    EXPECT_EQ(Payload(again)["loadError"], c.error);
    const nlohmann::json good = Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", server_->Url("/ok")}});
    EXPECT_FALSE(good["isError"]) << good.dump();
    EXPECT_EQ(Payload(good)["ok"], true);
    EXPECT_FALSE(Payload(good).contains("loadError"));
    EXPECT_EQ(controller_->FindTabRuntime(tabId)->mainFrameLoadErrorName, "");
  }
}

// A navigation asked for while the tab's last load is still on its way
// answers with its own outcome; and Chromium retrying an error page on its
// own (a load that never commits) leaves the error standing.
TEST_F(TabHistoryTest, ANavigationThatReplacesALoadStillOnItsWayAnswersWithItsOwnOutcome) {
  const int refusedPort = PortNobodyListensOn();
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort) + "/";
  std::atomic<bool> release{false};
  test_support::LoopbackHttpServer slow([&](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
    // Held until the test ends: the replaced load never finishes on its own.
    for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    connection.Respond(200, "<title>slow</title>", "text/html");
  });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaseAtEnd{release};
  struct Case {
    std::string next;
    std::string error;  // empty: the page loads
    std::string title;
  };
  const Case cases[] = {
      {refused, "net::ERR_CONNECTION_REFUSED", ""},
      {server_->Url("/ok"), "", "Page /ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    const nlohmann::json opened = Call("ombrix_tab_open", {{"url", slow.Url("/held")}, {"waitForLoad", false}});
    const std::string tabId = Payload(opened)["tabId"];
    ASSERT_TRUE(RunUntil(
        [&] {
          const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
          return runtime && runtime->browser && runtime->loading;
        },
        30000));
    const nlohmann::json next = Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", c.next}, {"timeoutMs", 20000}});
    EXPECT_EQ(next["isError"], !c.error.empty()) << next.dump();
    EXPECT_FALSE(Payload(next).contains("timedOut")) << next.dump();
    EXPECT_EQ(Payload(next)["title"], c.title) << next.dump();
    if (c.error.empty()) continue;
    EXPECT_EQ(Payload(next)["loadError"], c.error) << next.dump();
    // Chromium soon retries the error page; its retry fails without
    // committing, and the tab still shows, and reports, the error.
    const int64_t failedLoad = controller_->tabLoadSeq[tabId];
    EXPECT_TRUE(RunUntil(
        [&] { return controller_->tabLoadSeq[tabId] > failedLoad && !controller_->FindTabRuntime(tabId)->loading; },
        20000));
    EXPECT_EQ(controller_->FindTabRuntime(tabId)->mainFrameLoadErrorName, c.error);
  }
}

}  // namespace
}  // namespace quorl
