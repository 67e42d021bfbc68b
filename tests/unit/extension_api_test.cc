// Extension calls answered by the controller over the fake engine: which
// extension may call, what each context sees of the tabs, the ids that name
// tabs, and the permission checks in front of page access.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/browser_controller.h"
#include "browser/extension_id.h"
#include "browser/extension_popup.h"
#include "browser/file_util.h"
#include "browser/page_worlds.h"
#include "browser/text_util.h"
#include "browser/ui_bridge.h"
#include "browser/workspace_store.h"
#include "support/controller_test_base.h"
#include "support/engine_loop.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quorl::BrowserController;
using test_support::RunUntil;

// Each test extension's manifest carries a key; its id is the key's.
const std::string kPlain = quorl::ExtensionIdFromKey("plain key");    // no permissions
// The "tabs" permission alone: query results carry url and title for this id, while tabs.inject is
// refused to it.
const std::string kTabs = quorl::ExtensionIdFromKey("tabs key");      // "tabs"
const std::string kScript = quorl::ExtensionIdFromKey("script key");  // scripting + one host
const std::string kOff = quorl::ExtensionIdFromKey("off key");        // disabled
const std::string kImpostor = quorl::ExtensionIdFromKey("impostor");  // the tabs key, copied

// Workspaces "home" (active; tabs h0, h1, h1 active) and "work" (tab w0).
quorl::WorkspaceDocument Document() {
  quorl::WorkspaceDocument document;
  document.active_space_id = "home";
  quorl::Space home;
  home.id = "home";
  home.name = "Home";
  home.color = "#6E7BF2";
  // Copied from home so that both workspaces share the colour. The id and name are then replaced,
  // because tabs are tied to a space by its id.
  quorl::Space work = home;
  work.id = "work";
  work.name = "Work";
  // The list holds copies of both spaces. Active tabs therefore have to be set below on
  // document.spaces, since a change to home or work after this line would be lost.
  document.spaces = {home, work};
  auto tab = [](const std::string& id, const std::string& space, const std::string& url) {
    quorl::Tab t;
    t.id = id;
    t.space_id = space;
    t.url = url;
    t.title = "Title " + id;
    return t;
  };
  document.tabs = {tab("h0", "home", "https://one.test/"), tab("h1", "home", "https://two.test/"),
                   tab("w0", "work", "https://three.test/")};
  document.spaces[0].active_tab_id = "h1";
  document.spaces[1].active_tab_id = "w0";
  document.settings.startup = "restore";
  document.settings.onboarded = true;
  return document;
}

// Fixture with five extension records and two workspaces on disk before the controller starts. The
// workspace ids "home" and "work" double as the context passed with a call, so the same extension
// can be asked from either side.
class ExtensionApiTest : public test_support::ControllerTestBase {
 protected:
  void SetUp() override {
    // The base goes first: data_ comes from it, and the paths below are built on data_.
    ControllerTestBase::SetUp();
    json records = json::array();
    // Writes one extension folder and its registry record. With no key given, the key is the one
    // among the four phrases whose id matches. The impostor passes "tabs key" explicitly, so its
    // folder name and its manifest key lead to different ids.
    auto add = [&](const std::string& id, std::string manifest, bool enabled, std::string key = "") {
      const fs::path dir = data_ / "Extensions" / id;
      fs::create_directories(dir);
      if (key.empty()) {
        for (const char* k : {"plain key", "tabs key", "script key", "off key"}) {
          if (quorl::ExtensionIdFromKey(k) == id) key = k;
        }
      }
      // Position 1 is just after the opening brace, so the key becomes the first member: {"name":
      // ...} turns into {"key": "...", "name": ...}. The added text ends in a comma, so a manifest
      // passed here must have at least one member of its own.
      manifest.insert(1, "\"key\": \"" + quorl::Base64Encode(key) + "\", ");
      // The stream is a temporary, closed at the end of the statement, so the file is complete on
      // disk before the controller starts.
      std::ofstream(dir / "manifest.json") << manifest;
      std::ofstream(dir / "a.js") << "1 + 1";
      // The name is the first letter of the id, and the version is "1". Later tests rely on both:
      // the default button title is this letter, and the update test expects "1" as the previous
      // version.
      records.push_back({{"id", id}, {"name", id.substr(0, 1)}, {"version", "1"}, {"description", ""},
                         {"icon", ""}, {"popup", ""}, {"options", "options.html"}, {"dir", dir.string()},
                         {"source", "file"}, {"enabled", enabled}, {"pinned", true}});
    };
    add(kPlain, R"({"name": "p", "version": "1", "manifest_version": 3})", true);
    add(kTabs, R"({"name": "t", "version": "1", "permissions": ["tabs"]})", true);
    add(kScript, R"({"name": "s", "version": "1", /* comments are allowed */
                    "permissions": ["scripting"], "host_permissions": ["https://one.test/*"]})",
        true);
    add(kOff, R"({"name": "d", "version": "1", "permissions": ["tabs"]})", false);
    // A record whose folder carries another extension's key: the engine
    // would load it as that extension.
    add(kImpostor, R"({"name": "i", "version": "1"})", true, "tabs key");
    // The registry and the workspace have to be in place before StartController, as the tests
    // expect these extensions and tabs to be known from the first call.
    std::ofstream(data_ / "Extensions" / "registry.json") << json{{"extensions", records}, {"version", 1}}.dump();
    WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(Document())));
    StartController();
  }

  // One call, waited for.
  json Call(const std::string& profile, const std::string& extension, const std::string& method, json args) {
    // The reply may arrive after OnExtensionCall has returned, so the loop runs until the callback
    // has filled it. If no reply comes, the expectation fails and a null value is returned, which
    // keeps the caller from reading an empty optional.
    std::optional<json> reply;
    controller_->OnExtensionCall(profile, extension, method, args, [&](json r) { reply = std::move(r); });
    EXPECT_TRUE(RunUntil([&] { return reply.has_value(); }));
    return reply.value_or(json());
  }

  std::vector<int64_t> Ids(const json& tabs) {
    // Keeps the order of the list, which is what the move test compares. A tab without an id would
    // show up as 0 instead of throwing.
    std::vector<int64_t> ids;
    for (const json& tab : tabs) ids.push_back(tab.value("id", int64_t{0}));
    return ids;
  }
};

TEST_F(ExtensionApiTest, DisabledOrUnknownExtensionsAreRefusedEveryMethod) {
  // The four names mix reading, listening, closing and window calls, to show that the refusal does
  // not depend on the method. The thirty-two letters p have the shape of a Chromium extension id
  // but match no record.
  for (const char* method : {"tabs.query", "events.listen", "tabs.remove", "windows.get"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call("home", kOff, method, json{{"name", "tabs.onUpdated"}}), json({{"error", "Unknown extension"}}));
    EXPECT_EQ(Call("home", std::string(32, 'p'), method, json::object()), json({{"error", "Unknown extension"}}));
    // Its record is found by id, but its folder would load as another
    // extension: nothing is granted on the record's word.
    EXPECT_EQ(Call("home", kImpostor, method, json::object()), json({{"error", "Unknown extension"}}));
  }
  // The refused events.listen calls must leave nothing behind, so the caller has to be checked
  // before a listener is recorded.
  EXPECT_TRUE(controller_->extEventListeners.empty());
  // A known, enabled caller gets past the extension check, and the error now names the method it
  // asked for.
  EXPECT_EQ(Call("home", kTabs, "tabs.fly", json::object()), json({{"error", "chrome.tabs.fly is not supported here: Ombrix keeps its own tabs and window"}}));
}

TEST_F(ExtensionApiTest, TabManagersMoveTabsWithinTheirContext) {
  const json before = Call("home", kTabs, "tabs.query", json{{"query", json::object()}})["ok"];
  // An assertion, not an expectation: the next line indexes both entries, and indexing a const
  // json array past its end is undefined.
  ASSERT_EQ(before.size(), 2u);
  const int64_t first = before[0]["id"], second = before[1]["id"];
  // The list starts as h0, h1. Moving h1 to index 0 gives h1, h0, and the reply describes the tab
  // at its new place.
  const json moved = Call("home", kTabs, "tabs.move", json{{"tabIds", {second}}, {"index", 0}});
  ASSERT_TRUE(moved.contains("ok")) << moved;
  EXPECT_EQ(moved["ok"][0]["id"], second);
  EXPECT_EQ(moved["ok"][0]["index"], 0);
  EXPECT_EQ(Ids(Call("home", kTabs, "tabs.query", json{{"query", json::object()}})["ok"]),
            (std::vector<int64_t>{second, first}));
  // To the end, and never into another context's tabs.
  Call("home", kTabs, "tabs.move", json{{"tabIds", {second}}, {"index", -1}});
  // Index -1 stands for the end: from h1, h0, moving h1 there restores h0, h1.
  EXPECT_EQ(Ids(Call("home", kTabs, "tabs.query", json{{"query", json::object()}})["ok"]),
            (std::vector<int64_t>{first, second}));
  // The id is real and was listed a moment ago, but in home. From work it gets the same error as a
  // number that belongs to no tab.
  EXPECT_EQ(Call("work", kTabs, "tabs.move", json{{"tabIds", {first}}, {"index", 0}}),
            json({{"error", "No tab with id: " + std::to_string(first) + "."}}));
  // The one window answers an update with itself.
  EXPECT_EQ(Call("home", kTabs, "windows.update", json{{"info", {{"focused", true}}}})["ok"]["id"], 1);
}

TEST_F(ExtensionApiTest, QueryListsOnlyTheCallersContextWithWhatItMaySee) {
  const json home = Call("home", kTabs, "tabs.query", json{{"query", json::object()}})["ok"];
  ASSERT_EQ(home.size(), 2u);
  EXPECT_EQ(home[0]["url"], "https://one.test/");
  // h1 is active through home's active_tab_id, and home is the active space. w0 is its own space's
  // active tab too, but its space is in the background, so it reports false.
  EXPECT_EQ(home[1]["active"], true);
  EXPECT_EQ(home[1]["index"], 1);
  const json work = Call("work", kTabs, "tabs.query", json{{"query", json::object()}})["ok"];
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0]["active"], false) << "the active tab of another workspace is not active";

  // Without permissions: the fixed keys, no url or title.
  const json plain = Call("home", kPlain, "tabs.query", json{{"query", json::object()}})["ok"];
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[0].contains("url"));
  EXPECT_FALSE(plain[0].contains("title"));
  EXPECT_EQ(plain[0]["windowId"], 1);
  // A host permission shows just the tabs it covers.
  const json script = Call("home", kScript, "tabs.query", json{{"query", json::object()}})["ok"];
  EXPECT_TRUE(script[0].contains("url"));
  EXPECT_FALSE(script[1].contains("url"));

  // Counts are out of home's two tabs. An empty url list matches nothing rather than counting as
  // no filter. The pattern *.two.test also covers the bare host two.test, hence 1. Window -2 is
  // Chrome's constant for the current window and selects the same tabs as 1. The index 1.0 is a
  // float but equals 1, so it finds h1.
  struct Row {
    json query;
    size_t count;
  } rows[] = {
      {json{{"active", true}}, 1},
      {json{{"active", "yes"}}, 2},  // not a boolean: ignored
      {json{{"windowId", 1}}, 2},
      {json{{"windowId", -2}}, 2},
      {json{{"windowId", 3}}, 0},
      {json{{"url", json::array()}}, 0},
      {json{{"url", "*://*.two.test/*"}}, 1},
      {json{{"title", "*"}}, 2},
      {json{{"title", "no such title"}}, 0},
      {json{{"index", 1.0}}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query.dump());
    EXPECT_EQ(Call("home", kTabs, "tabs.query", json{{"query", row.query}})["ok"].size(), row.count);
  }
}

TEST_F(ExtensionApiTest, TabIdsResolveWithinTheContextOnly) {
  const json home = Call("home", kTabs, "tabs.query", json{{"query", json::object()}})["ok"];
  const int64_t h0 = home[0]["id"], h1 = home[1]["id"];
  // A fraction is cut off, so h0 + 0.9 still names h0. Rounding would give h0 + 1, another number.
  EXPECT_EQ(Call("home", kTabs, "tabs.get", json{{"tabId", h0 + 0.9}})["ok"]["id"], h0);
  EXPECT_EQ(Call("home", kTabs, "tabs.get", json{{"tabId", std::to_string(h0)}})["ok"]["id"], h1)
      << "a string is no tab id: the active tab";
  // With no tabId the call falls back to the active tab. For work there is none, as home is the
  // active space, and home's active tab must not be handed out in its place.
  EXPECT_EQ(Call("work", kTabs, "tabs.get", json::object()), json({{"error", "No active tab"}}));
  // A number nobody has and no page claims.
  EXPECT_EQ(Call("home", kTabs, "tabs.get", json{{"tabId", 9999}}), json({{"error", "No tab with id: 9999."}}));
  // A tab of the other context cannot be named from here.
  const int64_t w0 = Call("work", kTabs, "tabs.query", json{{"query", json::object()}})["ok"][0]["id"];
  // w0 is a valid number, as work's own query has just returned it. The answer is worded like the
  // one for 9999, so home cannot tell a foreign tab from a number nobody has.
  EXPECT_EQ(Call("home", kTabs, "tabs.get", json{{"tabId", w0}, {"__matched", true}}),
            json({{"error", "No tab with id: " + std::to_string(w0) + "."}}));
}

TEST_F(ExtensionApiTest, RemoveClosesOnlyNumberedTabsOfTheContext) {
  const int64_t w0 = Call("work", kTabs, "tabs.query", json{{"query", json::object()}})["ok"][0]["id"];
  const int64_t h0 = Call("home", kTabs, "tabs.query", json{{"query", json::object()}})["ok"][0]["id"];
  // Non-numbers name nothing; a number of no tab of the context fails the
  // call, as in Chrome, and nothing is closed, not even the tabs it named.
  EXPECT_EQ(Call("home", kTabs, "tabs.remove", json{{"tabIds", json::array({"x", nullptr})}}),
            json({{"ok", nullptr}}));
  // The number expected in the error stands last in each list, which is what back() relies on. In
  // {h0, w0} and {h0, 123} a good id comes first, so closing tabs while still walking the list
  // would already have removed h0 when the bad one turned up.
  for (const json& tabIds : {json::array({h0, w0}), json::array({123}), json::array({h0, 123})}) {
    SCOPED_TRACE(tabIds.dump());
    const json unknown = tabIds.back();
    EXPECT_EQ(Call("home", kTabs, "tabs.remove", json{{"tabIds", tabIds}}),
              json({{"error", "No tab with id: " + unknown.dump() + "."}}));
  }
  // tabs.get takes a string as "no id given" and uses the active tab. The same fallback in
  // tabs.remove would have closed h1 on the call with "x" and null.
  EXPECT_TRUE(controller_->model.FindTab("h1")) << "a non-number must not close the active tab";
  EXPECT_TRUE(controller_->model.FindTab("h0"));
  EXPECT_TRUE(controller_->model.FindTab("w0"));
  Call("home", kTabs, "tabs.remove", json{{"tabIds", json::array({h0})}});
  // The number of a closed tab stays without a tab: asking for it again is an error and does not
  // fall back to the active one.
  EXPECT_FALSE(controller_->model.FindTab("h0"));
  EXPECT_EQ(Call("home", kTabs, "tabs.get", json{{"tabId", h0}, {"__matched", true}})["error"],
            "No tab with id: " + std::to_string(h0) + ".");
}

TEST_F(ExtensionApiTest, RemoveAnswersOnceATabWithAPageHasClosed) {
  // The test is about a tab with a live page, so it waits until h1 has a browser. Without that,
  // the removal would not have to wait for a page to close.
  ASSERT_TRUE(RunUntil([&] {
    const quorl::TabRuntime* runtime = controller_->FindTabRuntime("h1");
    return runtime && runtime->browser;
  }));
  // Both numbers are taken up front, because h1 will be gone by the time the lists are compared.
  const int64_t h0 = controller_->ExtTabId("h0"), h1 = controller_->ExtTabId("h1");
  // What the extension would list the moment the answer reaches it.
  std::optional<json> listedAtAnswer;
  // Calls the controller directly instead of through Call, because the list has to be taken inside
  // the callback. After Call returns, the loop may have run further, and an answer sent before the
  // tab had closed would go unnoticed.
  controller_->OnExtensionCall("home", kTabs, "tabs.remove", json{{"tabIds", json::array({h1})}}, [&](json reply) {
    EXPECT_EQ(reply, json({{"ok", nullptr}}));
    listedAtAnswer = controller_->ExtTabList("home", kTabs);
  });
  ASSERT_TRUE(RunUntil([&] { return listedAtAnswer.has_value(); }));
  EXPECT_EQ(Ids(*listedAtAnswer), std::vector<int64_t>{h0});
  EXPECT_FALSE(controller_->model.FindTab("h1"));
}

TEST_F(ExtensionApiTest, OwnTabIdsNeverMeetChromiumsIds) {
  BrowserController& c = *controller_;
  // Chromium numbers its tabs from a random point of the positive 32-bit
  // range, two numbers per tab; a tab adopts the one its page reported.
  const int64_t chromium = 2147483000;
  // Asking for an id assigns one of the browser's own numbers when the tab has none yet, and later
  // calls return the same number. h0 is asked before any adoption, w0 after one.
  const int64_t h0 = c.ExtTabId("h0");
  c.AdoptExtTabId("h1", chromium);
  EXPECT_EQ(c.ExtTabId("h1"), chromium);
  // Later tabs get ours, never a number Chromium may give a tab not yet
  // adopted.
  const int64_t w0 = c.ExtTabId("w0");
  for (const int64_t own : {h0, w0}) {
    EXPECT_FALSE(quorl::IsChromiumTabIdRange(own)) << own;
    EXPECT_GE(own, quorl::kFirstOwnExtTabId);
  }
  EXPECT_NE(h0, w0);
  // A number in our range is never taken as Chromium's.
  c.AdoptExtTabId("h0", w0);
  // The attempt to adopt w0's number for h0 changes neither side: h0 keeps its number and
  // extTabKeys still leads from the other one to w0. Accepting it would have left two tabs under
  // one number.
  EXPECT_EQ(c.ExtTabId("h0"), h0);
  EXPECT_EQ(c.extTabKeys.at(w0), "w0");
  // The same Chromium number from another workspace's Chromium: the tab
  // that reported it until now gets one of ours again.
  c.AdoptExtTabId("w0", chromium);
  // The last tab to report a Chromium number owns it. All three records must agree afterwards: the
  // number leads to w0, h1 has a number from the own range, and h1 is no longer listed as adopted.
  // A stale entry would let a call meant for w0 reach h1.
  EXPECT_EQ(c.ExtTabId("w0"), chromium);
  EXPECT_FALSE(quorl::IsChromiumTabIdRange(c.ExtTabId("h1")));
  EXPECT_FALSE(c.adoptedExtTabs.count("h1"));
  EXPECT_EQ(c.extTabKeys.at(chromium), "w0");
  // A Chromium number of no known tab, that no page claims, names no tab,
  // nor does one past the range doubles count exactly.
  for (const json& tabId : {json(chromium + 2), json(int64_t{1} << 53), json(-1)}) {
    // These are numbers, so they must fail by name and not fall back to the active tab. That
    // matters for 2^53: ExtTabNumberOf returns nullopt for it just as for a string, yet the two
    // get different answers from tabs.get.
    EXPECT_EQ(Call("home", kTabs, "tabs.get", json{{"tabId", tabId}}),
              json({{"error", "No tab with id: " + tabId.dump() + "."}}));
  }
}

TEST(ExtTabNumberTest, WholeNumbersAndTruncatedFloatsOnly) {
  struct Row {
    json value;
    std::optional<int64_t> expected;
  };
  // Floats are cut towards zero, so 7.9 gives 7 and -7.9 gives -7. The limit is 2^53 - 1 =
  // 9007199254740991: from 2^53 on, neighbouring whole numbers share one double, so the number
  // sent can no longer be known. Both signs are tested, and true is not read as 1.
  const Row rows[] = {
      {json(7), 7},
      {json(-1), -1},
      {json(7.9), 7},
      {json(-7.9), -7},
      {json(uint64_t{1} << 31), int64_t{1} << 31},
      {json(9007199254740991.0), 9007199254740991},
      {json(uint64_t{1} << 53), std::nullopt},
      {json(-(int64_t{1} << 53)), std::nullopt},
      {json(1e300), std::nullopt},
      {json("7"), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quorl::ExtTabNumberOf(json{{"tabId", row.value}}, "tabId"), row.expected) << row.value;
  }
  // A missing key and arguments that are not an object give nullopt as well, so callers need not
  // check the shape of the arguments first.
  EXPECT_EQ(quorl::ExtTabNumberOf(json::object(), "tabId"), std::nullopt);
  EXPECT_EQ(quorl::ExtTabNumberOf(json::array({7}), "tabId"), std::nullopt);
}

TEST_F(ExtensionApiTest, CreateAndUpdateExpandExtensionPaths) {
  // An empty update changes nothing and answers with the active tab.
  const json updated = Call("home", kTabs, "tabs.update", json::object());
  EXPECT_EQ(updated["ok"]["active"], true) << updated;
  EXPECT_EQ(updated["ok"]["url"], "https://two.test/");

  const json created = Call("home", kTabs, "tabs.create", json{{"props", {{"url", "/page.html"}, {"active", false}}}});
  ASSERT_TRUE(created.contains("ok")) << created;
  // A path starting with a slash is resolved against the extension's own origin, not against the
  // page in the active tab. The address is reported as pendingUrl with status "loading".
  EXPECT_EQ(created["ok"]["pendingUrl"], "chrome-extension://" + kTabs + "/page.html");
  EXPECT_EQ(created["ok"]["status"], "loading");
  EXPECT_EQ(controller_->model.ActiveTabId(), "h1") << "active false leaves the current tab active";

  // In the other context the tab goes to that workspace.
  const json other = Call("work", kTabs, "tabs.create", json{{"props", {{"url", "https://x.test/"}}}});
  // The tab is looked up in the model by its url, since the space it belongs to is checked there
  // and not in the reply. The pointer leads into model.tabs, so it must not be used after another
  // call that adds or removes tabs.
  const quorl::Tab* tab = nullptr;
  for (const quorl::Tab& t : controller_->model.tabs) {
    if (t.url == "https://x.test/") tab = &t;
  }
  ASSERT_TRUE(tab) << other;
  EXPECT_EQ(tab->space_id, "work");

  // A javascript: address is refused, as it would run code in a page without the permission checks
  // of tabs.inject.
  EXPECT_EQ(Call("home", kPlain, "tabs.create", json{{"props", {{"url", "javascript:alert(1)"}}}}).count("error"), 1u);
}

TEST_F(ExtensionApiTest, PageAccessNeedsChromesPermissions) {
  const json script = Call("home", kScript, "tabs.query", json{{"query", json::object()}})["ok"];
  const int64_t one = script[0]["id"], two = script[1]["id"];
  // Without "scripting", or for a host the manifest does not name: refused.
  EXPECT_NE(Call("home", kTabs, "tabs.inject", json{{"tabId", one}, {"code", "1"}})["error"], nullptr);
  // Read with a default, so a call that wrongly succeeded yields an empty text and fails the
  // search below instead of throwing.
  const std::string refused =
      Call("home", kScript, "tabs.inject", json{{"tabId", two}, {"code", "1"}}).value("error", "");
  EXPECT_NE(refused.find("permission"), std::string::npos) << refused;
  // Capture needs a host permission for the active tab, or a click's grant.
  EXPECT_EQ(Call("home", kPlain, "tabs.capture", json::object())["error"],
            "Either the '<all_urls>' or 'activeTab' permission is required.");

  // All rows use the tab that kScript may access, so the permission check passes and the file list
  // decides. Leading slashes are dropped: "/missing.js" is reported as 'missing.js', and "///"
  // leaves an empty name, which is why that message ends after the colon.
  struct Row {
    json files;
    std::string error;
  } rows[] = {
      {json::array({"../x.js"}), "Invalid file: ../x.js"},
      {json::array({"///"}), "Invalid file: "},
      {json::array({"/missing.js"}), "Could not load file: 'missing.js'."},
      {json::array(), "Nothing to inject"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.files.dump());
    EXPECT_EQ(Call("home", kScript, "tabs.inject", json{{"tabId", one}, {"files", row.files}})["error"], row.error);
  }
}

TEST_F(ExtensionApiTest, ListenersOnlyForTabEvents) {
  // An event outside tabs is answered with success but not recorded, so the extension's own call
  // does not fail over it.
  EXPECT_EQ(Call("home", kTabs, "events.listen", json{{"name", "runtime.onMessage"}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(controller_->extEventListeners.empty());
  Call("home", kTabs, "events.listen", json{{"name", "tabs.onUpdated"}});
  // Listeners are kept under the pair of context and extension id, so the same extension in work
  // would have an entry of its own.
  EXPECT_EQ(controller_->extEventListeners.at({"home", kTabs}), std::set<std::string>{"tabs.onUpdated"});
}

TEST_F(ExtensionApiTest, ActionClickWithoutActiveTabIsNotDelivered) {
  std::optional<bool> delivered;
  controller_->model.ActiveSpace()->active_tab_id.clear();
  // The callback must run even though there is no tab to deliver to, since a caller waiting for
  // the outcome would otherwise hang. False is that answer.
  controller_->DispatchActionClicked(kTabs, [&](bool d) { delivered = d; });
  ASSERT_TRUE(RunUntil([&] { return delivered.has_value(); }));
  EXPECT_FALSE(*delivered);
}

// ---- popup ----

TEST(ExtensionPopupTest, OverlaySitsUnderTheToolbarAtTheButtonsRightEdge) {
  const CefRect toolbar(0, 30, 1000, 40);
  // The top is the toolbar's bottom plus 4: 30 + 40 + 4 = 74. The left is the button's right edge
  // minus the clamped width: 460 + 40 - 120 = 380 in the first row, 960 + 40 - 800 = 200 in the
  // second. The third would land at 100 - 320 = -220 and is held at 8, while the last gives 329 -
  // 320 = 9, just inside the limit.
  struct Row {
    CefRect anchor;
    int width, height;
    CefRect expected;
  } rows[] = {
      {CefRect(460, 4, 40, 28), 50, 20, CefRect(380, 74, 120, 40)},      // clamped up
      {CefRect(960, 4, 40, 28), 1000, 700, CefRect(200, 74, 800, 600)},  // clamped down
      {CefRect(60, 900, 40, 900), 320, 200, CefRect(8, 74, 320, 200)},   // never left of 8; anchor y ignored
      {CefRect(460, 4, 40, 28), 320, 200, CefRect(180, 74, 320, 200)},
      {CefRect(320, 4, 9, 28), 320, 200, CefRect(9, 74, 320, 200)},     // 9 stays
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.anchor.x);
    const CefRect rect = quorl::PopupOverlayRect(toolbar, row.anchor, row.width, row.height);
    EXPECT_EQ(std::vector<int>({rect.x, rect.y, rect.width, rect.height}),
              std::vector<int>({row.expected.x, row.expected.y, row.expected.width, row.expected.height}));
  }
}

// Stands in for the popup's owner and records what the client reports. Counting the calls also
// shows when a report was wrongly repeated or came after the release.
struct RecordingPopupHost : quorl::PopupHostDelegate {
  void OnPopupSizeChanged(int width, int height) override { sizes.push_back({width, height}); }
  void OnPopupClosed() override { ++closes; }
  void OnPopupOpenUrl(const std::string& url) override { urls.push_back(url); }
  std::vector<std::pair<int, int>> sizes;
  int closes = 0;
  std::vector<std::string> urls;
};

TEST(ExtensionPopupTest, EscapeClosesOtherKeysReachThePageAndAReleasedPopupReportsNothing) {
  test_support::EngineThreads engine;
  // Declared before the client, so it is destroyed after it: the client is given a plain pointer
  // to the host.
  RecordingPopupHost host;
  CefRefPtr<quorl::ExtensionPopupClient> client = new quorl::ExtensionPopupClient(&host);
  CefKeyEvent key;
  key.type = KEYEVENT_RAWKEYDOWN;
  key.windows_key_code = 65;
  // In CEF, false lets the key go on to the page and true swallows it. Key code 65 is the letter
  // A, 27 is Escape.
  EXPECT_FALSE(client->OnPreKeyEvent(nullptr, key, nullptr, nullptr));
  key.windows_key_code = 27;
  EXPECT_TRUE(client->OnPreKeyEvent(nullptr, key, nullptr, nullptr));
  EXPECT_EQ(host.closes, 1);
  EXPECT_TRUE(client->OnAutoResize(nullptr, CefSize(300, 100)));
  EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{{300, 100}}));

  // Clearing the pointer is how the owner lets go. From then on Escape is no longer swallowed and
  // size changes go nowhere, so both counters below must stand at 1.
  client->host = nullptr;  // the controller let go of it
  EXPECT_FALSE(client->OnPreKeyEvent(nullptr, key, nullptr, nullptr));
  client->OnAutoResize(nullptr, CefSize(10, 10));
  EXPECT_TRUE(client->DoClose(nullptr));
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(host.sizes.size(), 1u);
}

// ---- page worlds ----

TEST(PageWorldsTest, EvalTargetsMainFrameFirstOneWorldPerFrame) {
  const std::string ext = "chrome-extension://" + kScript;
  quorl::PageWorlds page;
  page.mainFrameId = "M";
  auto world = [](int id, const char* frame, bool isDefault, const char* type, const std::string& origin) {
    quorl::PageWorld w;
    w.contextId = id;
    w.frameId = frame;
    w.isDefault = isDefault;
    w.type = type;
    w.origin = origin;
    return w;
  };
  // The order is chosen to mislead. A child's context (1) precedes the main frame's (2), context 3
  // belongs to another extension, 7 repeats the frame and origin of 4, and C2 has no isolated
  // world of this extension.
  page.worlds = {world(1, "C1", true, "default", "https://a.test"), world(2, "M", true, "default", "https://a.test"),
                 world(3, "M", false, "isolated", "chrome-extension://other"), world(4, "M", false, "isolated", ext),
                 world(5, "C1", false, "isolated", ext), world(6, "C2", true, "default", "https://b.test"),
                 world(7, "M", false, "isolated", ext)};
  auto contexts = [](const std::vector<quorl::EvalTarget>& targets) {
    std::vector<std::pair<int, int>> out;
    for (const auto& t : targets) out.push_back({t.contextId, t.mainFrame ? 0 : t.frameIndex});
    return out;
  };
  using Pairs = std::vector<std::pair<int, int>>;
  // The main frame's context 2 moves ahead of 1, and the children are numbered from 1. For
  // ISOLATED, 4 wins over 7 because it comes first, 3 is dropped for its origin, and C2 yields no
  // target. Running in both 4 and 7 would execute the code twice in one frame.
  EXPECT_EQ(contexts(quorl::PickEvalTargets(page, "MAIN", ext, true)), (Pairs{{2, 0}, {1, 1}, {6, 2}}));
  EXPECT_EQ(contexts(quorl::PickEvalTargets(page, "ISOLATED", ext, true)), (Pairs{{4, 0}, {5, 1}}));
  EXPECT_EQ(contexts(quorl::PickEvalTargets(page, "ISOLATED", ext, false)), (Pairs{{4, 0}}));
  // A frame whose URL the extension may not touch is left out, in both
  // worlds; the frame URLs come from the frame tree, an about:blank child
  // taking its parent's.
  quorl::CollectFrameUrls(json::parse(R"({"frame": {"id": "M", "url": "https://a.test/"}, "childFrames": [
      {"frame": {"id": "C1", "url": "https://b.test/x"}, "childFrames": [{"frame": {"id": "C2", "url": "about:blank"}}]}
    ]})"),
                          page.frameUrls);
  // C2 is about:blank inside C1 and takes C1's address. Without that, the filter for b.test below
  // would miss context 6.
  EXPECT_EQ(page.frameUrls["C2"], "https://b.test/x");
  // The filter goes by the frame tree's URLs, not by the origin stored with a world: context 1
  // carries the origin a.test, but its frame C1 is at b.test, so this filter leaves it out.
  const auto onlyA = [](const std::string& url) { return url.rfind("https://a.test/", 0) == 0; };
  EXPECT_EQ(contexts(quorl::PickEvalTargets(page, "MAIN", ext, true, onlyA)), (Pairs{{2, 0}}));
  EXPECT_EQ(contexts(quorl::PickEvalTargets(page, "ISOLATED", ext, true, onlyA)), (Pairs{{4, 0}}));
  const auto onlyB = [](const std::string& url) { return url.rfind("https://b.test/", 0) == 0; };
  // The children keep the indexes 1 and 2 although the main frame is filtered out. Asking for the
  // main frame alone then yields nothing, and no child is put in its place.
  EXPECT_EQ(contexts(quorl::PickEvalTargets(page, "MAIN", ext, true, onlyB)), (Pairs{{1, 1}, {6, 2}}));
  EXPECT_TRUE(quorl::PickEvalTargets(page, "MAIN", ext, false, onlyB).empty());
  // Without a main frame nothing is the main frame.
  page.mainFrameId.clear();
  EXPECT_TRUE(quorl::PickEvalTargets(page, "MAIN", ext, false).empty());
  // When all frames are wanted, the three default contexts are still found. The main frame's id is
  // needed only to single it out.
  EXPECT_EQ(quorl::PickEvalTargets(page, "MAIN", ext, true).size(), 3u);
}

TEST_F(ExtensionApiTest, ScansShareOneRunAndLeaveTheRuntimeDomainToItsHolders) {
  ASSERT_TRUE(RunUntil([&] {
    const quorl::TabRuntime* runtime = controller_->FindTabRuntime("h1");
    return runtime && runtime->browser;
  }));
  CefRefPtr<CefBrowser> browser = controller_->FindTabRuntime("h1")->browser;
  // Counts a method over all calls the fake engine has logged so far. Starting the controller and
  // loading the page may already have added some, so the test compares differences from a value
  // taken earlier.
  auto count = [&](const std::string& method) {
    int n = 0;
    for (const auto& call : fake_.Calls()) n += call.method == method;
    return n;
  };
  // Someone else holds the Runtime domain (as a tool would).
  std::optional<bool> held;
  controller_->AcquireRuntimeDomain(browser, [&](bool ok) { held = ok; });
  ASSERT_TRUE(RunUntil([&] { return held.has_value(); }));
  const int framesBefore = count("Page.getFrameTree");
  const int enablesBefore = count("Runtime.enable"), disablesBefore = count("Runtime.disable");

  std::vector<std::string> errors;
  // Both evaluations start before the loop runs again, so the second arrives while the first one's
  // scan is pending and shares its result. Each still gets its own callback.
  for (int i = 0; i < 2; ++i) {
    controller_->EvalInPage("h1", kScript, "ISOLATED", false, "1", false,
                            [&](json results, std::string error) { errors.push_back(error); });
  }
  ASSERT_TRUE(RunUntil([&] { return errors.size() == 2; }));
  EXPECT_EQ(count("Page.getFrameTree") - framesBefore, 1) << "two evaluations, one scan";
  // No content script of the extension in the page.
  EXPECT_EQ(errors[0], "Cannot access contents of the page (reload it once after installing)");
  // Runtime.enable and Runtime.disable are sent only for the first holder and after the last. Here
  // the test's own hold spans the scan, so neither count may move. Disabling it at the end of the
  // scan would cut off the other holder.
  EXPECT_EQ(count("Runtime.enable"), enablesBefore) << "already on for its holder";
  EXPECT_EQ(count("Runtime.disable"), disablesBefore) << "switched off under its other holder";
  controller_->ReleaseRuntimeDomain(browser->GetIdentifier());
  // With the last hold released, exactly one Runtime.disable goes out.
  EXPECT_TRUE(RunUntil([&] { return count("Runtime.disable") == disablesBefore + 1; }));

  // A sleeping tab is not asked at all.
  std::optional<std::string> asleep;
  // w0 belongs to the background workspace and has no page loaded. The evaluation reports that as
  // an error and does not wake the tab.
  controller_->EvalInPage("w0", kScript, "MAIN", false, "1", false, [&](json, std::string e) { asleep = e; });
  ASSERT_TRUE(RunUntil([&] { return asleep.has_value(); }));
  EXPECT_EQ(*asleep, "The tab is asleep");
}

TEST_F(ExtensionApiTest, SendMessageReadsTheContentScriptsAnswer) {
  // Waits for the page, so that the error below comes from the missing receiver and not from a tab
  // that has not loaded yet.
  ASSERT_TRUE(RunUntil([&] {
    const quorl::TabRuntime* runtime = controller_->FindTabRuntime("h1");
    return runtime && runtime->browser;
  }));
  // No isolated world of the extension in the fake page: nobody receives.
  EXPECT_EQ(Call("home", kTabs, "tabs.sendMessage", json{{"message", {{"a", 1}}}}),
            json({{"error", "Could not establish connection. Receiving end does not exist."}}));
}

TEST_F(ExtensionApiTest, OnlyTheBrowsersWindowIsKnown) {
  struct Case {
    json windowId;  // null: none given
    bool known;
  };
  for (const Case& c : {Case{nullptr, true}, Case{1, true}, Case{-2, true}, Case{12345, false}, Case{2, false}}) {
    for (const char* method : {"windows.get", "windows.update"}) {
      SCOPED_TRACE(std::string(method) + " " + c.windowId.dump());
      json args = json::object();
      // The key is left out entirely when no id is given, so this case tests a missing argument
      // and not a null one.
      if (!c.windowId.is_null()) args["windowId"] = c.windowId;
      const json reply = Call("home", kTabs, method, args);
      if (c.known) {
        EXPECT_EQ(reply["ok"]["id"], 1) << reply;
      } else {
        EXPECT_EQ(reply, json({{"error", "No window with id: " + c.windowId.dump() + "."}}));
      }
    }
  }
}

TEST_F(ExtensionApiTest, BadgeAndTitleBelongToTheContextWithTabValuesFirst) {
  const int64_t h0 = controller_->ExtTabId("h0");
  auto set = [&](json args) { return Call("home", kTabs, "action.set", std::move(args)); };
  auto get = [&](const std::string& context, json args) { return Call(context, kTabs, "action.get", std::move(args)); };
  // A value is looked up for the tab first, then for the context, then as a default. With "9" for
  // the context and "ON" for h0, h0 reads "ON" and h1 reads "9". Work has set nothing and gets the
  // default, an empty text.
  EXPECT_EQ(set(json{{"key", "text"}, {"value", "9"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(set(json{{"key", "text"}, {"value", "ON"}, {"tabId", h0}}), json({{"ok", nullptr}}));
  EXPECT_EQ(get("home", json{{"key", "text"}, {"tabId", h0}}), json({{"ok", "ON"}}));
  EXPECT_EQ(get("home", json{{"key", "text"}, {"tabId", controller_->ExtTabId("h1")}}), json({{"ok", "9"}}));
  EXPECT_EQ(get("home", json{{"key", "text"}}), json({{"ok", "9"}}));
  // The other workspace's copy of the extension has a button of its own.
  EXPECT_EQ(get("work", json{{"key", "text"}}), json({{"ok", ""}}));
  EXPECT_EQ(get("home", json{{"key", "title"}}), json({{"ok", kTabs.substr(0, 1)}}));  // the extension's name
  // An empty text for a tab shows the context's text again.
  set(json{{"key", "text"}, {"value", ""}, {"tabId", h0}});
  EXPECT_EQ(get("home", json{{"key", "text"}, {"tabId", h0}}), json({{"ok", "9"}}));

  EXPECT_EQ(set(json{{"key", "color"}, {"value", "#f00"}}), json({{"ok", nullptr}}));
  // In the short form each digit is doubled, so #f00 is read as ff, 00, 00, with full opacity
  // added as the fourth value. A list is accepted only within 0 to 255, hence the error for 300
  // below.
  EXPECT_EQ(get("home", json{{"key", "color"}}), json({{"ok", {255, 0, 0, 255}}}));
  EXPECT_EQ(set(json{{"key", "textColor"}, {"value", {0, 0, 300, 255}}}),
            json({{"error", "The color could not be parsed."}}));
  EXPECT_EQ(set(json{{"key", "text"}, {"value", "x"}, {"tabId", 9999}, {"__matched", true}}),
            json({{"error", "No tab with id: 9999."}}));
  EXPECT_EQ(set(json{{"key", "popup"}, {"value", "x"}})["error"],
            "chrome.action.set is not supported here: Ombrix keeps its own tabs and window");

  // The toolbar's state: the active tab's values on the extension's button.
  set(json{{"key", "title"}, {"value", "Focus on"}, {"tabId", h0}});
  // Builds the state anew on each call, since the expected button changes when another tab becomes
  // active. If the extension is missing from the list, the result is null and the comparison
  // fails.
  auto button = [&] {
    const json state = json::parse(quorl::UiBridge(controller_.get()).BuildStateJson());
    for (const json& extension : state["extensions"]) {
      if (extension["id"] == kTabs) return extension.value("button", json());
    }
    return json();
  };
  // The title was set for h0 alone, so it does not appear while h1 is active. Activating h0 adds
  // it, with text and colour still coming from the context.
  EXPECT_EQ(button(), json({{"color", {255, 0, 0, 255}}, {"text", "9"}}));  // h1 is active
  controller_->ActivateTab("h0", true);
  EXPECT_EQ(button(), json({{"color", {255, 0, 0, 255}}, {"text", "9"}, {"title", "Focus on"}}));
  // A closed tab's values go with it.
  controller_->ForgetExtTab("h0");
  // No title was set for the context, so a null here shows that the tab's own value is gone.
  EXPECT_EQ(controller_->extActionState.Get("home", kTabs, "h0", "title"), json());
}

TEST_F(ExtensionApiTest, ZoomSettingsAreThePerTabOnesTheBrowserKeeps) {
  const int64_t h0 = controller_->ExtTabId("h0");
  // Without "settings" the call reads, with it the call writes. Writing is accepted for the scope
  // the browser already uses and refused for the manual mode, so an extension is not told of a
  // change that did not happen.
  EXPECT_EQ(Call("home", kTabs, "tabs.zoomSettings", json{{"tabId", h0}}),
            json({{"ok", {{"mode", "automatic"}, {"scope", "per-tab"}, {"defaultZoomFactor", 1.0}}}}));
  EXPECT_EQ(Call("home", kTabs, "tabs.zoomSettings", json{{"tabId", h0}, {"settings", {{"scope", "per-tab"}}}}),
            json({{"ok", nullptr}}));
  EXPECT_NE(Call("home", kTabs, "tabs.zoomSettings", json{{"tabId", h0}, {"settings", {{"mode", "manual"}}}})
                .value("error", "")
                .find("not supported here"),
            std::string::npos);
  EXPECT_EQ(Call("home", kTabs, "tabs.zoomSettings", json{{"tabId", 9999}, {"__matched", true}}),
            json({{"error", "No tab with id: 9999."}}));
}

TEST_F(ExtensionApiTest, InstalledOncePerContextUpdatedWhenTheVersionChanged) {
  const fs::path seenFile = data_ / "extension-versions.json";
  // The answer is given once: the first call records the version for this context and extension,
  // and the second then gets null. Work and the other extension have records of their own.
  EXPECT_EQ(Call("home", kTabs, "runtime.installed", json::object()), json({{"ok", {{"reason", "install"}}}}));
  EXPECT_EQ(Call("home", kTabs, "runtime.installed", json::object()), json({{"ok", nullptr}}));
  EXPECT_EQ(Call("work", kTabs, "runtime.installed", json::object()), json({{"ok", {{"reason", "install"}}}}));
  EXPECT_EQ(Call("home", kScript, "runtime.installed", json::object()), json({{"ok", {{"reason", "install"}}}}));
  // Waits until the last id recorded has reached the file. The controller is destroyed next, and
  // the new one can tell "update" from "install" only by what was saved.
  ASSERT_TRUE(RunUntil([&] { return quorl::ReadFile(seenFile).value_or("").find(kScript) != std::string::npos; }));

  // The next start, with the extension at a new version: "update" in each
  // context once, with the version it had seen.
  controller_.reset();
  // The registry is edited while no controller is running, so the running one cannot overwrite the
  // change and the next start reads the new version.
  const fs::path registry = data_ / "Extensions" / "registry.json";
  json document = json::parse(quorl::ReadFile(registry).value_or("{}"));
  for (json& record : document["extensions"]) {
    if (record["id"] == kTabs) record["version"] = "2.1";
  }
  std::ofstream(registry) << document.dump();
  StartController();
  EXPECT_EQ(Call("home", kTabs, "runtime.installed", json::object()),
            json({{"ok", {{"reason", "update"}, {"previousVersion", "1"}}}}));
  EXPECT_EQ(Call("home", kTabs, "runtime.installed", json::object()), json({{"ok", nullptr}}));
  // This extension kept version "1" over the restart, so it hears nothing. A null here also shows
  // that its record was read back, as a lost one would give "install".
  EXPECT_EQ(Call("home", kScript, "runtime.installed", json::object()), json({{"ok", nullptr}}));

  // A removed extension is forgotten: installed again, it hears "install".
  controller_->RemoveExtension(kScript);
  EXPECT_TRUE(RunUntil([&] { return quorl::ReadFile(seenFile).value_or("").find(kScript) == std::string::npos; }));
  // Removing one extension must drop just its own entries: those of the other one stay, or it
  // would hear "install" again.
  EXPECT_NE(quorl::ReadFile(seenFile).value_or("").find(kTabs), std::string::npos);
}

}  // namespace
