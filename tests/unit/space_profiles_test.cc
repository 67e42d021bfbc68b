// Space profiles over the in-process fake engine: creation order and folders,
// readiness only with the proxy in force, cookie sharing inside a session
// (scope kept, removals kept, moved groups emptied) and the purge.
#include "browser/space_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using json = nlohmann::json;
using test_support::RunUntil;

class SetDone : public CefSetCookieCallback {
 public:
  void OnComplete(bool success) override { done = true; }
  bool done = false;
  IMPLEMENT_REFCOUNTING(SetDone);
};

class Collect : public CefCookieVisitor {
 public:
  bool Visit(const CefCookie& cookie, int, int, bool&) override {
    names.push_back(cookie.name.ToString() + "=" + cookie.value.ToString() + "@" + cookie.domain.ToString());
    return true;
  }
  void OnVisitComplete(bool success) override { done = true; }
  std::vector<std::string> names;
  bool done = false;
  IMPLEMENT_REFCOUNTING(Collect);
};

class SpaceProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Install();
    ASSERT_TRUE(test_support::StartEngine());
    profiles = std::make_unique<SpaceProfiles>(root.path(), [this](const std::string& id) {
      readyIds.push_back(id);
      proxiesAtReady[id] = fake.ProxySettings().size();
    });
  }
  void TearDown() override {
    profiles.reset();
    test_support::StopEngine();
    fake.Uninstall();
  }

  CefRefPtr<CefRequestContext> Ready(const std::string& id, const std::string& parent) {
    CefRefPtr<CefRequestContext> context;
    EXPECT_TRUE(RunUntil([&] { return (context = profiles->ReadyContextFor(id, parent)) != nullptr; })) << id;
    return context;
  }

  void Set(CefRefPtr<CefRequestContext> context, const std::string& url, const std::string& name,
           const std::string& value, const std::string& domain = "", bool expired = false) {
    CefCookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = domain;
    cookie.secure = url.rfind("https:", 0) == 0;
    if (expired) {
      cookie.has_expires = 1;
      cookie.expires = cef_engine::BaseTimeFromUnixSeconds(100);
    }
    CefRefPtr<SetDone> done = new SetDone();
    ASSERT_TRUE(context->GetCookieManager(nullptr)->SetCookie(url, cookie, done));
    ASSERT_TRUE(RunUntil([&] { return done->done; }));
  }

  std::vector<std::string> Names(CefRefPtr<CefRequestContext> context) {
    CefRefPtr<Collect> collect = new Collect();
    EXPECT_TRUE(context->GetCookieManager(nullptr)->VisitAllCookies(collect));
    EXPECT_TRUE(RunUntil([&] { return collect->done; }));
    std::sort(collect->names.begin(), collect->names.end());
    return collect->names;
  }

  void Sync(const std::string& id) {
    bool done = false, ok = false;
    profiles->SyncCookies(id, [&](bool result) {
      done = true;
      ok = result;
    });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_TRUE(ok) << id;
  }

  int ReadyCount(const std::string& id) const {
    return static_cast<int>(std::count(readyIds.begin(), readyIds.end(), id));
  }

  test_support::FakeChromium fake;
  test_support::TempDir root;
  std::unique_ptr<SpaceProfiles> profiles;
  std::vector<std::string> readyIds;
  std::map<std::string, size_t> proxiesAtReady;
};

using Strings = std::vector<std::string>;

TEST_F(SpaceProfilesTest, ASessionComesFirstAndAProfileIsReadyOnlyWithItsProxyInForce) {
  ProxyConfig viaProxy;
  viaProxy.url = "socks5://127.0.0.1:9";
  profiles->SetProxy("grp", viaProxy);
  profiles->SetTheme("dark");

  EXPECT_FALSE(profiles->ReadyContextFor("grp", "ws")) << "nothing is ready on first request";
  EXPECT_EQ(profiles->Ids(), (Strings{"grp", "ws"}));
  EXPECT_EQ(profiles->ContextIfCreated("ws")->GetCachePath().ToString(), (root / "Account-ws").string());
  EXPECT_EQ(profiles->ContextIfCreated("grp")->GetCachePath().ToString(), (root / "Account-grp").string());
  EXPECT_EQ(profiles->SessionOf("grp"), "ws");

  CefRefPtr<CefRequestContext> group = Ready("grp", "ws");
  ASSERT_TRUE(RunUntil([&] { return ReadyCount("ws") == 1; }));
  EXPECT_EQ(ReadyCount("grp"), 1);
  // The group's proxy was set in its process before the group was ready.
  ASSERT_GE(proxiesAtReady["grp"], 1u);
  EXPECT_EQ(fake.ProxySettings()[0]["rules"]["singleProxy"]["port"], 9);
  EXPECT_EQ(group->GetChromeColorSchemeVariant(), CEF_COLOR_VARIANT_DARK);

  // A task waiting for readiness runs later with the context.
  CefRefPtr<CefRequestContext> given;
  profiles->WhenReady("grp", [&](CefRefPtr<CefRequestContext> context) { given = context; });
  EXPECT_FALSE(given);
  ASSERT_TRUE(RunUntil([&] { return given != nullptr; }));
  EXPECT_TRUE(given->IsSame(group));

  // Invalid ids make nothing; an invalid parent means the profile's own
  // session.
  EXPECT_FALSE(profiles->ReadyContextFor("Not valid!", ""));
  EXPECT_FALSE(profiles->ReadyContextFor("", "ws"));
  profiles->ReadyContextFor("solo", "../up");
  EXPECT_EQ(profiles->SessionOf("solo"), "solo");
  EXPECT_EQ(profiles->Ids(), (Strings{"grp", "solo", "ws"}));
  CefRefPtr<CefRequestContext> none = group;
  profiles->WhenReady("Not valid!", [&](CefRefPtr<CefRequestContext> context) { none = context; });
  ASSERT_TRUE(RunUntil([&] { return none == nullptr; }));
}

TEST_F(SpaceProfilesTest, HeldProfilesStartNoProcessUntilReleasedAndThenBecomeReady) {
  // One profile asked for before the hold, one while held: neither starts.
  profiles->ReadyContextFor("before", "");
  profiles->HoldProcessStarts(true);
  profiles->ReadyContextFor("during", "");
  ASSERT_TRUE(fake.Drain());
  EXPECT_EQ(fake.launches(), 0);
  EXPECT_FALSE(profiles->IsReady("before"));
  EXPECT_FALSE(profiles->IsReady("during"));

  profiles->HoldProcessStarts(false);
  Ready("before", "");
  Ready("during", "");
  EXPECT_EQ(fake.launches(), 2);
}

TEST_F(SpaceProfilesTest, AProfileWhoseProxyCannotBePutInForceStaysClosed) {
  fake.SetMethodHandler("Runtime.evaluate", [](const std::string&, const json& params, std::string* error) {
    if (params.value("expression", "").find("chrome.proxy.settings.set") == std::string::npos) {
      return std::optional<json>();
    }
    *error = "the extension refused";
    return std::optional<json>();
  });
  ProxyConfig viaProxy;
  viaProxy.url = "socks5://127.0.0.1:9";
  profiles->SetProxy("ws", viaProxy);
  profiles->ReadyContextFor("ws", "");
  bool answered = false;
  CefRefPtr<CefRequestContext> given = profiles->ContextIfCreated("ws");
  profiles->WhenReady("ws", [&](CefRefPtr<CefRequestContext> context) {
    answered = true;
    given = context;
  });
  ASSERT_TRUE(RunUntil([&] { return answered; }));
  EXPECT_FALSE(given);
  EXPECT_FALSE(profiles->ReadyContextFor("ws", ""));
  EXPECT_EQ(ReadyCount("ws"), 0);

  // Without a proxy to keep, the same failure does not hold the profile.
  profiles->SetProxy("direct", ProxyConfig());
  EXPECT_TRUE(Ready("direct", ""));
  // A ready profile moved onto a proxy that cannot be put in force takes no
  // new tab.
  profiles->SetProxy("direct", viaProxy);
  EXPECT_TRUE(RunUntil([&] { return !profiles->ReadyContextFor("direct", ""); }));
}

TEST_F(SpaceProfilesTest, CookiesOfASessionMeetWithTheirScopeAndARemovalStaysRemoved) {
  CefRefPtr<CefRequestContext> space = Ready("ws", "ws");
  Set(space, "https://a.test/", "sid", "1");
  Set(space, "https://a.test/", "pref", "dark", ".a.test");

  CefRefPtr<CefRequestContext> group = Ready("grp", "ws");
  EXPECT_EQ(Names(group), (Strings{"pref=dark@.a.test", "sid=1@a.test"})) << "copied before the group is ready";
  // The host-only cookie went over without a domain, the domain cookie with.
  bool sawHostOnly = false;
  for (const auto& call : fake.Calls()) {
    if (call.method != "Storage.setCookies") continue;
    for (const auto& wire : call.params["cookies"]) {
      if (wire.value("name", "") == "sid" && wire.value("value", "") == "1") {
        EXPECT_FALSE(wire.contains("domain"));
        EXPECT_EQ(wire.value("url", ""), "https://a.test/");
        sawHostOnly = true;
      }
      if (wire.value("name", "") == "pref") {
        EXPECT_EQ(wire.value("domain", ""), ".a.test");
      }
    }
  }
  EXPECT_TRUE(sawHostOnly);

  // A logout in the group reaches the space, and the space's next sync does
  // not bring the login back.
  Set(group, "https://a.test/", "sid", "", "", /*expired=*/true);
  Sync("grp");
  EXPECT_EQ(Names(space), (Strings{"pref=dark@.a.test"}));
  Sync("ws");
  EXPECT_EQ(Names(group), (Strings{"pref=dark@.a.test"}));

  // Another workspace shares nothing.
  CefRefPtr<CefRequestContext> other = Ready("ws2", "");
  Sync("ws");
  EXPECT_TRUE(Names(other).empty());
}

TEST_F(SpaceProfilesTest, AGroupMovedToAnotherSessionNeverCarriesTheOldCookies) {
  CefRefPtr<CefRequestContext> alice = Ready("alice", "alice");
  Set(alice, "https://mail.test/", "login", "alice");
  CefRefPtr<CefRequestContext> group = Ready("grp", "alice");
  EXPECT_EQ(Names(group), (Strings{"login=alice@mail.test"}));
  CefRefPtr<CefRequestContext> bob = Ready("bob", "bob");
  Set(bob, "https://mail.test/", "login", "bob");

  // Moved under bob: not ready until its jar is emptied and filled anew.
  EXPECT_FALSE(profiles->ReadyContextFor("grp", "bob"));
  ASSERT_TRUE(RunUntil([&] { return ReadyCount("grp") == 2; }));
  EXPECT_TRUE(profiles->ReadyContextFor("grp", "bob")->IsSame(group));
  EXPECT_EQ(Names(group), (Strings{"login=bob@mail.test"}));
  Sync("grp");
  EXPECT_EQ(Names(bob), (Strings{"login=bob@mail.test"}));
  EXPECT_EQ(Names(alice), (Strings{"login=alice@mail.test"}));

  // The jar's owner outlives the context: made again later for bob, the
  // group keeps bob's cookies; made for alice, it is emptied again.
  profiles->Forget("grp");
  group = Ready("grp", "bob");
  EXPECT_EQ(Names(group), (Strings{"login=bob@mail.test"}));
  profiles->Forget("grp");
  group = Ready("grp", "alice");
  EXPECT_EQ(Names(group), (Strings{"login=alice@mail.test"}));
}

TEST_F(SpaceProfilesTest, ClearedSessionCookiesDoNotComeBackFromAJarThatWasAsleep) {
  CefRefPtr<CefRequestContext> space = Ready("ws", "ws");
  Set(space, "https://a.test/", "sid", "1");
  CefRefPtr<CefRequestContext> group = Ready("grp", "ws");
  ASSERT_EQ(Names(group), (Strings{"sid=1@a.test"}));
  CefRefPtr<CefRequestContext> other = Ready("ws2", "ws2");
  Set(other, "https://a.test/", "sid", "2");
  // The group sleeps through the clear with the cookie still in its folder.
  group = nullptr;
  profiles->Forget("grp");

  int cleared = -1;
  profiles->ClearSessionCookies("ws", [&](bool ok) { cleared = ok; });
  EXPECT_EQ(cleared, -1) << "answered inside the call";
  ASSERT_TRUE(RunUntil([&] { return cleared >= 0; }));
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(Names(space).empty());

  // Woken again, the group loses the cleared cookie instead of sharing it;
  // a cookie set after the clear is shared as usual; the other workspace
  // keeps its own.
  group = Ready("grp", "ws");
  Sync("grp");
  EXPECT_TRUE(Names(group).empty());
  EXPECT_TRUE(Names(space).empty());
  Set(space, "https://a.test/", "sid", "1");
  Sync("ws");
  EXPECT_EQ(Names(group), (Strings{"sid=1@a.test"}));
  EXPECT_EQ(Names(other), (Strings{"sid=2@a.test"}));
}

TEST_F(SpaceProfilesTest, PurgeRemovesOnlyTheFoldersOfRemovedProfiles) {
  for (const char* name : {"Account-gone", "Account-live", "Account-kept"}) {
    std::filesystem::create_directories(root / name / "Default");
    std::ofstream(root / name / "Default" / "Cookies") << "x";
  }
  profiles->ReadyContextFor("live", "");
  profiles->PurgeSpaceData({"gone", "live", "missing", "../Account-kept", "KEPT"});
  EXPECT_FALSE(std::filesystem::exists(root / "Account-gone"));
  EXPECT_TRUE(std::filesystem::exists(root / "Account-live" / "Default" / "Cookies"));
  EXPECT_TRUE(std::filesystem::exists(root / "Account-kept"));
}

}  // namespace
}  // namespace quorl
