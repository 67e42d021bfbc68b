// Workspace profiles on a real Chromium: cookies stay inside their session
// (and keep their scope when shared inside it) across a restart, and each
// workspace leaves through its own route: its proxy, direct, a changed rule
// without a restart, or nothing at all under the kill switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "browser/browser_controller.h"
#include "engine/cef_browser_view.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"
#include "support/proxy_store_writer.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

class CookieList : public CefCookieVisitor {
 public:
  // Returning true asks for the next cookie; false would end the visit early.
  bool Visit(const CefCookie& cookie, int, int, bool&) override {
    cookies.push_back(cookie);
    return true;
  }
  // The wait in Cookies ends on this call, not on a cookie, so an empty jar finishes too.
  void OnVisitComplete(bool success) override { done = true; }
  std::vector<CefCookie> cookies;
  bool done = false;
  IMPLEMENT_REFCOUNTING(CookieList);
};

class SetDone : public CefSetCookieCallback {
 public:
  void OnComplete(bool success) override { result = success ? 1 : 0; }
  // -1 until the answer comes, then 0 for refused or 1 for stored, so that waiting and failing can
  // be told apart.
  int result = -1;
  IMPLEMENT_REFCOUNTING(SetDone);
};

// "name@domain" (plus " partitioned") of each cookie, sorted.
std::vector<std::string> Cookies(CefRefPtr<CefRequestContext> context) {
  CefRefPtr<CookieList> list = new CookieList();
  EXPECT_TRUE(context->GetCookieManager(nullptr)->VisitAllCookies(list));
  // After a timeout the test is marked as failed and the cookies seen so far are returned.
  EXPECT_TRUE(RunUntil([&] { return list->done; }, 20000));
  std::vector<std::string> names;
  for (const CefCookie& cookie : list->cookies) {
    names.push_back(cookie.name.ToString() + "@" + cookie.domain.ToString() +
                    (cookie.partition_key.empty() ? "" : " partitioned"));
  }
  // Sorted so that two jars with the same cookies compare equal whatever order they were visited
  // in.
  std::sort(names.begin(), names.end());
  return names;
}

bool SetCookie(CefRefPtr<CefRequestContext> context, const std::string& url, CefCookie cookie) {
  CefRefPtr<SetDone> done = new SetDone();
  // If the manager does not accept the request there may be no callback to wait for, so this
  // returns at once.
  if (!context->GetCookieManager(nullptr)->SetCookie(url, cookie, done)) return false;
  // False for a refusal as well as for a timeout, where result is still -1.
  return RunUntil([&] { return done->result >= 0; }) && done->result == 1;
}

// An empty domain makes a host-only cookie. Together with the secure flag and the path "/" that is
// also what the "__Host-" prefix demands, so one helper serves both kinds.
CefCookie SecureCookie(const std::string& name, const std::string& domain = "") {
  CefCookie cookie;
  cookie.name = name;
  cookie.value = "1";
  cookie.domain = domain;
  cookie.path = "/";
  cookie.secure = 1;
  // An expiry date makes the cookie persistent; the tests read the jars again after an engine
  // restart.
  cookie.has_expires = 1;
  cookie.expires = cef_engine::BaseTimeFromUnixSeconds(4102444800.0);  // 2100
  return cookie;
}

class ProfilesOnChromiumTest : public ::testing::Test {
 protected:
  // Removed from the environment of the whole test process, so the result does not depend on the
  // shell that started it.
  void SetUp() override { unsetenv("QUORL_PROXY_CORE_BIN"); }

  // Called again after a restart, it builds new profiles on the same directory, which is how the
  // tests read what was kept on disk.
  void MakeProfiles() { profiles = std::make_unique<SpaceProfiles>(root.path(), nullptr); }

  // Asks again until the context is there, and returns null after a timeout. A workspace or an
  // account passes its own id as parent, a group the id of its workspace: ("grp", "wsa").
  CefRefPtr<CefRequestContext> Ready(SpaceProfiles& owner, const std::string& id, const std::string& parent) {
    CefRefPtr<CefRequestContext> context;
    EXPECT_TRUE(RunUntil([&] { return (context = owner.ReadyContextFor(id, parent)) != nullptr; }, 30000)) << id;
    return context;
  }

  void Sync(SpaceProfiles& owner, const std::string& id) {
    bool done = false;
    owner.SyncCookies(id, [&](bool) { done = true; });
    // Waits for the end of the sync, not for its success. A failed ASSERT leaves this helper only;
    // the calling test goes on.
    ASSERT_TRUE(RunUntil([&] { return done; }, 30000));
  }

  // Declared before profiles, so it is destroyed after it and the directory outlives the object
  // that uses it.
  test_support::TempDir root;
  std::unique_ptr<SpaceProfiles> profiles;
};

TEST_F(ProfilesOnChromiumTest, CookiesStayInTheirSessionKeepTheirScopeAndSurviveARestart) {
  MakeProfiles();
  CefRefPtr<CefRequestContext> spaceA = Ready(*profiles, "wsa", "wsa");
  CefRefPtr<CefRequestContext> accountInA = Ready(*profiles, "acct", "acct");
  CefRefPtr<CefRequestContext> spaceB = Ready(*profiles, "wsb", "wsb");
  // The group has a context of its own but names wsa as its parent; the account above is its own
  // parent and has to stay apart.
  CefRefPtr<CefRequestContext> groupInA = Ready(*profiles, "grp", "wsa");

  ASSERT_TRUE(SetCookie(spaceA, "https://app.origin.test/", SecureCookie("sid")));
  ASSERT_TRUE(SetCookie(spaceA, "https://app.origin.test/", SecureCookie("__Host-login")));
  ASSERT_TRUE(SetCookie(spaceA, "https://app.origin.test/", SecureCookie("pref", ".origin.test")));
  CefCookie partitioned = SecureCookie("embed");
  // A partitioned cookie is bound to the top-level site it was set under, so the sharing has to
  // carry this key along with the name and domain.
  partitioned.partition_key = R"({"topLevelSite":"https://top.test","hasCrossSiteAncestor":true})";
  ASSERT_TRUE(SetCookie(spaceA, "https://app.origin.test/", partitioned));
  // Read before the sync, so the group's jar is compared with what the workspace held by itself.
  const std::vector<std::string> inA = Cookies(spaceA);

  Sync(*profiles, "wsa");
  // The group shares its workspace's jar, scope for scope.
  EXPECT_EQ(Cookies(groupInA), inA);
  EXPECT_NE(std::find(inA.begin(), inA.end(), "__Host-login@app.origin.test"), inA.end());
  EXPECT_NE(std::find(inA.begin(), inA.end(), "sid@app.origin.test"), inA.end()) << "host-only stays host-only";
  EXPECT_NE(std::find(inA.begin(), inA.end(), "pref@.origin.test"), inA.end());
  EXPECT_NE(std::find(inA.begin(), inA.end(), "embed@app.origin.test partitioned"), inA.end());
  // Neither the other workspace nor A's account sees any of them.
  EXPECT_TRUE(Cookies(spaceB).empty());
  EXPECT_TRUE(Cookies(accountInA).empty());

  // The test's own references would keep the contexts alive past the profiles, so they are dropped
  // before the engine restarts.
  spaceA = accountInA = spaceB = groupInA = nullptr;
  profiles.reset();
  ASSERT_TRUE(test_support::RestartEngine());

  MakeProfiles();
  EXPECT_EQ(Cookies(Ready(*profiles, "wsa", "wsa")), inA);
  // The test starts no sync after the restart, yet the group has to show the same cookies as
  // before it.
  EXPECT_EQ(Cookies(Ready(*profiles, "grp", "wsa")), inA);
  EXPECT_TRUE(Cookies(Ready(*profiles, "wsb", "wsb")).empty());
  EXPECT_TRUE(Cookies(Ready(*profiles, "acct", "acct")).empty());
}

// A page of one profile, its loads and errors.
struct Page {
  CefRefPtr<RecordingClient> client;
  CefRefPtr<CefBrowserView> view;
};

TEST_F(ProfilesOnChromiumTest, EachWorkspaceLeavesThroughItsOwnRoute) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    // The body repeats the path, which lets the DevTools step at the end tell which page it
    // reached. no-store sends each load to the server, where arrival can see it.
    connection.Respond(200, "<body>" + request.Path() + "</body>", "text/html", {{"Cache-Control", "no-store"}});
  });
  test_support::LoopbackProxy proxy(test_support::LoopbackProxy::Kind::kHttp, "proxyuser", "proxypass");
  proxy.MapHost("origin.test", origin.port());
  const std::string base = "http://origin.test:" + std::to_string(origin.port());
  const std::string destination = "origin.test:" + std::to_string(origin.port());
  // How a request reached the origin: the proxy forwards with "connection:
  // close", Chromium's own connections ask to be kept alive. "" for never.
  auto arrival = [&](const std::string& path) -> std::string {
    for (const auto& request : origin.requests()) {
      // The first request with this path decides, so every load of the test needs a path of its
      // own; a repeated one would report the earlier route.
      if (request.Path() == path) return request.Header("connection") == "close" ? "proxy" : "direct";
    }
    return "";
  };
  // The count grows over the whole test, so a later step compares it with a value taken just
  // before.
  auto viaProxy = [&] {
    const auto all = proxy.destinations();
    return std::count(all.begin(), all.end(), destination);
  };

  ProxyState state;
  state.nodes.push_back(test_support::LoopbackHttpNode("n1", proxy.port(), "proxyuser", "proxypass"));
  // Written before the ProxyManager is built on the same directory below.
  ASSERT_TRUE(test_support::WriteTestProxyStore(root.path(), state));
  BrowserController controller;
  controller.model = test_support::MakeWorkspace({test_support::MakeSpace("wsa", "n1"), test_support::MakeSpace("wsb")});
  controller.proxies = std::make_unique<ProxyManager>(root.path(), [] {});
  controller.profiles = std::make_unique<SpaceProfiles>(root.path(), nullptr);
  // Needs the model, the proxies and the profiles in place, and comes before the first page so
  // that no request leaves by a route not yet set.
  controller.ApplyProxyRoutesToAll();

  // Returns without waiting for the load; the caller waits on client->loads.
  auto open = [&](const std::string& id, const std::string& path) {
    Page page;
    page.client = new RecordingClient();
    // The content client answers proxy challenges from the proxy store.
    std::string user, password;
    // Looked up before the view is created, because the proxy may ask for them on the very first
    // request. Workspace B's client gets them too, though its route is direct.
    controller.proxies->GetProxyCredentials("127.0.0.1", proxy.port(), user, password);
    page.client->proxy_user = user;
    page.client->proxy_password = password;
    page.view = CefBrowserView::CreateBrowserView(page.client, base + path, CefBrowserSettings(), nullptr,
                                                  Ready(*controller.profiles, id, id), nullptr);
    return page;
  };
  // True means the load has ended, be it with a page or with an error, so the caller still has to
  // check which. The old error is cleared first; otherwise it would end the next wait at once.
  auto load = [&](Page& page, const std::string& path) {
    const int loads = page.client->loads;
    page.client->last_error = 0;
    page.client->browser->GetMainFrame()->LoadURL(base + path);
    return RunUntil([&] { return page.client->loads > loads || page.client->last_error != 0; }, 30000);
  };

  Page a = open("wsa", "/a-1");
  ASSERT_TRUE(RunUntil([&] { return a.client->loads >= 1; }, 30000));
  EXPECT_EQ(arrival("/a-1"), "proxy") << "workspace A leaves through its proxy";
  // At least one: Chromium may ask the same host for more than the page, an icon for example.
  EXPECT_GE(viaProxy(), 1);

  Page b = open("wsb", "/b-1");
  ASSERT_TRUE(RunUntil([&] { return b.client->loads >= 1; }, 30000));
  EXPECT_EQ(arrival("/b-1"), "direct") << "workspace B goes direct";

  // A's rule changes: its next page goes direct, no restart.
  controller.model.FindSpace("wsa")->proxy = "direct";
  // The model is changed first, since this call is what carries the new rule to the running
  // context.
  controller.ApplyProxyRoute("wsa");
  ASSERT_TRUE(load(a, "/a-2"));
  EXPECT_EQ(arrival("/a-2"), "direct");

  // A rule whose node is gone, under the kill switch: nothing leaves.
  controller.model.FindSpace("wsa")->proxy = "gone";
  // The store holds the node "n1" alone, so the rule now names a node that does not exist.
  controller.ApplyProxyRoute("wsa");
  const auto proxiedBefore = viaProxy();
  // Succeeds here because the load ends with an error, which the next check confirms.
  ASSERT_TRUE(load(a, "/a-3"));
  EXPECT_NE(a.client->last_error, 0);
  // The checks below look for something absent, so a late request gets time to arrive first.
  test_support::RunFor(300);
  EXPECT_EQ(arrival("/a-3"), "") << "neither direct nor through the old proxy";
  EXPECT_EQ(viaProxy(), proxiedBefore);

  // The DevTools client drives a real page of the profile.
  bool answered = false;
  json value;
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", "document.body.textContent");
  params->SetBool("returnByValue", true);
  controller.SendDevToolsMethod(b.client->browser, "Runtime.evaluate", params,
                                [&](bool ok, const json& result) {
                                  // A refused call leaves answered false, so the wait below fails
                                  // instead of an error being read as a value.
                                  answered = ok;
                                  value = result;
                                },
                                DevToolsCaller::kOutside);
  ASSERT_TRUE(RunUntil([&] { return answered; }, 30000));
  // The text is nested as result.value; "/b-1" is the path the origin wrote into workspace B's
  // page.
  EXPECT_EQ(JsonGetString(JsonGetObject(value, "result"), "value", ""), "/b-1");

  for (Page* page : {&a, &b}) {
    // Closed and awaited while the controller, the proxy and the origin, all locals of this test,
    // still exist.
    page->client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return page->client->closed; }));
  }
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

// Clearing a workspace's cookies reaches every jar of it, sleeping ones too:
// its own, its proxied group's and its account's, while the next workspace
// keeps its own. A later page load in the group and the cookie sharing that
// follows bring nothing back, and neither does a restart.
TEST_F(ProfilesOnChromiumTest, ClearedWorkspaceCookiesStayGoneFromEveryJar) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    connection.Respond(200, "<body>plain</body>", "text/html", {{"Cache-Control", "no-store"}});
  });
  BrowserController controller;
  controller.model = test_support::MakeWorkspace(
      {test_support::MakeSpace("wsa"), test_support::MakeSpace("wsb")},
      {test_support::MakeAccount("acct", "wsa"), test_support::MakeGroup("grp", "wsa", "", "direct")});
  controller.profiles = std::make_unique<SpaceProfiles>(root.path(), nullptr);
  // Valid until controller.profiles is reset near the end; nothing may use it after that.
  SpaceProfiles& owner = *controller.profiles;

  ASSERT_TRUE(SetCookie(Ready(owner, "wsa", "wsa"), "https://app.origin.test/", SecureCookie("sid")));
  // Each jar gets a cookie name of its own, so one that turns up in the wrong place tells where it
  // came from.
  ASSERT_TRUE(SetCookie(Ready(owner, "acct", "acct"), "https://app.origin.test/", SecureCookie("acct-sid")));
  ASSERT_TRUE(SetCookie(Ready(owner, "wsb", "wsb"), "https://app.origin.test/", SecureCookie("b-sid")));
  Ready(owner, "grp", "wsa");
  Sync(owner, "wsa");
  // Proves that the group did receive the cookie; without this, its empty jar later on would show
  // nothing.
  ASSERT_EQ(Cookies(Ready(owner, "grp", "wsa")), std::vector<std::string>{"sid@app.origin.test"});
  // The group and the account are asleep when the user clears.
  owner.Forget("grp");
  owner.Forget("acct");

  int answer = -1;
  // The answer turns from -1 into 0 or 1, so the wait ends on a refusal as well and the next check
  // tells the two apart.
  controller.ClearBrowsingData("wsa", "all", false, true, false, [&](bool ok) { answer = ok; });
  ASSERT_TRUE(RunUntil([&] { return answer >= 0; }, 60000));
  EXPECT_EQ(answer, 1);

  // The next load in the group, and the sharing it starts.
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, "http://origin.test:" + std::to_string(origin.port()) + "/",
                                        CefBrowserSettings(), nullptr, Ready(owner, "grp", "wsa"), nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  // Started from the group this time: if any shared jar still held "sid", this sync could spread
  // it again.
  Sync(owner, "grp");
  EXPECT_TRUE(Cookies(Ready(owner, "grp", "wsa")).empty());
  EXPECT_TRUE(Cookies(Ready(owner, "wsa", "wsa")).empty());
  EXPECT_TRUE(Cookies(Ready(owner, "acct", "acct")).empty());
  // The neighbour's cookie shows that the clearing stopped at workspace wsa and did not simply
  // empty everything.
  EXPECT_EQ(Cookies(Ready(owner, "wsb", "wsb")), std::vector<std::string>{"b-sid@app.origin.test"});
  client->browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(RunUntil([&] { return client->closed; }, 30000));
  // View and client are let go before the profiles, and those before the engine restarts.
  view = nullptr;
  client = nullptr;

  controller.profiles.reset();
  ASSERT_TRUE(test_support::RestartEngine());
  // From here on the fixture's own profiles are used; the controller's were reset above, so the
  // directory has one owner at a time.
  MakeProfiles();
  // Read from fresh contexts, so a cookie that had been cleared in memory but not on disk would
  // show up here.
  EXPECT_TRUE(Cookies(Ready(*profiles, "wsa", "wsa")).empty());
  EXPECT_TRUE(Cookies(Ready(*profiles, "grp", "wsa")).empty());
  EXPECT_TRUE(Cookies(Ready(*profiles, "acct", "acct")).empty());
}

}  // namespace
}  // namespace quorl
