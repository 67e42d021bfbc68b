// The new-tab page's data: the tiles (bookmarks first, then the most visited
// sites, one per host), the account document beside its workspace's, and
// the scheme handler that gives each profile's page its own document and
// refuses it to a web page that embeds the script.
#include <gtest/gtest.h>

#include <fstream>

#include "browser/app_paths.h"
#include "browser/i18n.h"
#include "browser/newtab_data.h"
#include "browser/newtab_box.h"
#include "browser/newtab_scheme.h"
#include "engine/cef_request.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "ui_stubs.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::MakeAccount;
using test_support::MakeSpace;

// Plays the engine's part for a handler: open, take the headers, then append blocks of up to 4096
// bytes until Read returns false. A null handler, which is how the factory refuses, becomes
// "<refused>", so a refusal can't be mistaken for an empty body. The request given to Open is
// blank, so the handler has to know what to serve from the request its factory saw.
std::string Body(CefRefPtr<CefResourceHandler> handler) {
  if (!handler) return "<refused>";
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  bool handle = false;
  handler->Open(CefRequest::Create(), handle, nullptr);
  handler->GetResponseHeaders(response, length, redirect);
  std::string body;
  char buffer[4096];
  int read = 0;
  while (handler->Read(buffer, sizeof buffer, read, nullptr)) body.append(buffer, read);
  return body;
}

// Keeps the tiles' order, because the tests check rank as well as membership.
std::vector<std::string> TileUrls(const json& tiles) {
  std::vector<std::string> urls;
  for (const json& tile : tiles) urls.push_back(tile["url"]);
  return urls;
}

TEST(NewTabShortcutsTest, BookmarksThenMostVisitedOneTilePerHost) {
  Workspace model = test_support::MakeWorkspace({MakeSpace("s1")});
  model.AddBookmark("https://www.news.test/a", "News", "https://news.test/f.ico", 1);
  model.AddBookmark("https://news.test/b", "News again", "", 2);
  HistoryList history;
  HistoryStore::RecordVisit(history, "https://news.test/c", "", "s1", 10);
  HistoryStore::RecordVisit(history, "https://www.mail.test/", "", "s1", 11);
  // Recorded under s2, outside the scopes {"s1"} asked for below, so this site must get no tile.
  HistoryStore::RecordVisit(history, "https://other.test/", "Other", "s2", 12);
  const json tiles = NewTabShortcuts(model, history, {"s1"});
  ASSERT_EQ(TileUrls(tiles), (std::vector<std::string>{"https://www.news.test/a", "https://www.mail.test/"}));
  EXPECT_EQ(tiles[0], (json{{"favicon", "https://news.test/f.ico"}, {"title", "News"}, {"url", "https://www.news.test/a"}}));
  // A visit without a title is named by its host key.
  EXPECT_EQ(tiles[1], (json{{"favicon", ""}, {"title", "mail.test"}, {"url", "https://www.mail.test/"}}));

  // Nine new hosts join news.test and mail.test, which makes eleven candidates; the result must
  // stop at the limit.
  for (int i = 0; i < 9; ++i) model.AddBookmark("https://b" + std::to_string(i) + ".test/", "", "", 3);
  EXPECT_EQ(NewTabShortcuts(model, history, {"s1"}).size(), kNewTabShortcutLimit);
  // With no bookmarks and no visits the result must be an empty array; a null value would not
  // compare equal.
  EXPECT_EQ(NewTabShortcuts(test_support::MakeWorkspace({MakeSpace("s1")}), {}, {"s1"}), json::array());
}

// Documents come as pairs of profile id and JSON text, and an account's follows directly after its
// workspace's: s1, acct, s2. The callback decides whose history feeds a workspace's tiles.
TEST(NewTabDocumentsTest, AccountsShareTheirWorkspacesDocumentButTheSpace) {
  Workspace model = test_support::MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, {MakeAccount("acct", "s1")});
  model.settings.search_engine = "custom";
  model.settings.custom_search_url = "https://find.test/?q=%s";
  HistoryList history;
  // The visit belongs to the account alone. It still reaches the tiles of s1, because the callback
  // answers s1 with both "s1" and "acct".
  HistoryStore::RecordVisit(history, "https://acct-site.test/", "A", "acct", 10);
  std::vector<std::string> askedScopes;
  const auto documents = BuildNewTabDocuments(model, history, json{{"locale", "en"}}, [&](const std::string& space) {
    askedScopes.push_back(space);
    return space == "s1" ? std::vector<std::string>{"s1", "acct"} : std::vector<std::string>{space};
  });
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[0].first, "s1");
  EXPECT_EQ(documents[1].first, "acct");
  EXPECT_EQ(documents[2].first, "s2");
  const json space = json::parse(documents[0].second);
  const json account = json::parse(documents[1].second);
  EXPECT_EQ(space["space"]["name"], model.spaces[0].name);
  // The account's "space" object carries its own name and color plus the workspace's name as
  // "spaceName". Comparing the whole object also catches an extra or missing key.
  EXPECT_EQ(account["space"], (json{{"account", true},
                                    {"color", model.FindFolder("acct")->color},
                                    {"icon", ""},
                                    {"name", model.FindFolder("acct")->name},
                                    {"spaceName", model.spaces[0].name}}));
  // With "space" taken out of both copies, a single comparison covers the remaining fields,
  // including those added to the documents later.
  json withoutSpace = account;
  withoutSpace.erase("space");
  json spaceWithoutSpace = space;
  spaceWithoutSpace.erase("space");
  EXPECT_EQ(withoutSpace, spaceWithoutSpace);
  EXPECT_EQ(TileUrls(space["shortcuts"]), (std::vector<std::string>{"https://acct-site.test/"}));
  EXPECT_EQ(space["searchUrl"], "https://find.test/?q=%s");
  // The model sets only a URL for the custom engine, so the name shown is the translated search
  // title.
  EXPECT_EQ(space["searchName"], I18n::Translate("search.title"));
  EXPECT_EQ(space["localization"], (json{{"locale", "en"}}));
  // Compact text, keys in order.
  EXPECT_EQ(documents[2].second, json::parse(documents[2].second).dump());
  EXPECT_LT(documents[2].second.find("\"appearance\""), documents[2].second.find("\"wallpaper\""));
}

// Builds a small ui folder on disk and stores data for two profiles, then asks a fresh factory for
// one URL at a time. A factory is bound to one profile's data id, so the id passed to Get picks
// the document.
class NewTabSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file's content is its own relative path, so a response body tells which file was
    // served.
    for (const char* file : {"newtab/index.html", "newtab/app.js", "newtab/img/logo.svg", "shared/ui.css"}) {
      fs::create_directories((temp_ / "ui" / file).parent_path());
      std::ofstream(temp_ / "ui" / file, std::ios::binary) << file;
    }
    // Both variables must be set before InitAppPaths runs, or the app paths would not point into
    // the temporary folder.
    env_.Set("QUORL_USER_DATA_DIR", (temp_ / "data").string());
    env_.Set("QUORL_UI_DIR", (temp_ / "ui").string());
    InitAppPaths();
    SetNewTabData("space-a", "{\"n\":\"a\"}");
    SetNewTabData("space-b", "{\"n\":\"b\"}");
  }

  // A request for `url` from a frame showing `frameUrl` ("" for none).
  std::string Get(const std::string& dataId, const std::string& url, const std::string& frameUrl, bool mainFrame,
                  const std::string& firstParty = "") {
    // mainFrame sets both the resource type and the frame's own flag, so a row can't describe a
    // navigation with a script's type.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetResourceType(mainFrame ? RT_MAIN_FRAME : RT_SCRIPT);
    request->SetFirstPartyForCookies(firstParty);
    // An empty frameUrl gives a null frame, as for a worker's request; the first party is then
    // what tells who is asking.
    CefRefPtr<CefFrame> frame = frameUrl.empty() ? nullptr : new test::StubFrame(mainFrame, frameUrl);
    CefRefPtr<NewTabSchemeHandlerFactory> factory = new NewTabSchemeHandlerFactory(dataId);
    return Body(factory->Create(nullptr, frame, "ombrix", request));
  }

  test_support::TempDir temp_;
  test_support::ScopedEnv env_;
};

// data.js goes only to a script request from the new-tab page, and navigation reaches only the
// page itself. A refusal means the factory returned no handler.
TEST_F(NewTabSchemeTest, EachProfileGetsItsOwnDataAndOnlyItsNewTabPageMayLoadIt) {
  const std::string page = "ombrix://newtab/";
  struct Row {
    const char* what;
    std::string dataId, url, frameUrl;
    bool mainFrame;
    std::string firstParty, body;
  };
  // The query is ignored when the path is matched, as in "data.js?v=2". An id with nothing stored
  // yields an empty object, so the page's script still finds its variable. Navigating to
  // index.html works even from a frame showing a web page, while data.js and app.js are refused as
  // main-frame addresses.
  const Row rows[] = {
      {"own data", "space-a", page + "data.js?v=2", page, false, "", "window.__QUORL_NEWTAB__={\"n\":\"a\"};"},
      {"other profile's data", "space-b", page + "data.js", page, false, "", "window.__QUORL_NEWTAB__={\"n\":\"b\"};"},
      {"never stored", "gone", page + "data.js", page, false, "", "window.__QUORL_NEWTAB__={};"},
      {"web page script tag", "space-a", page + "data.js", "https://evil.test/", false, "", "<refused>"},
      {"worker of a web page", "space-a", page + "data.js", "", false, "https://evil.test/", "<refused>"},
      {"address bar: page", "space-a", page, "", true, "", "newtab/index.html"},
      {"address bar: index", "space-a", page + "index.html", "https://evil.test/", true, "", "newtab/index.html"},
      {"address bar: script", "space-a", page + "data.js", "", true, "", "<refused>"},
      {"address bar: other file", "space-a", page + "app.js", "", true, "", "<refused>"},
      {"page file", "space-a", page + "img/logo.svg", page, false, "", "newtab/img/logo.svg"},
      {"shared folder", "space-a", page + "shared/ui.css", page, false, "", "shared/ui.css"},
      {"climbing out", "space-a", page + "../secret", page, false, "", "<refused>"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Get(row.dataId, row.url, row.frameUrl, row.mainFrame, row.firstParty), row.body) << row.what;
  }
}

// What a new-tab page's box asks the browser to open: the text it carries
// as "q" on the page's own address, decoded whole; nothing from any other
// address.
TEST(NewTabBoxInputTest, TheTextTypedIntoTheBoxAndNothingElse) {
  // nullopt means the address asks for nothing, which is different from an empty text.
  struct Row {
    const char* url;
    std::optional<std::string> input;
  };
  // An escaped "&" stays in the text while a plain "+" becomes a space: "a%20b%26c+d" gives "a b&c
  // d". "q" need not come first, and blanks alone count as no input. The text returns as typed,
  // even a file address, so deciding whether it may be opened is left to the caller.
  const Row rows[] = {
      {"ombrix://newtab/?q=127.0.0.1%3A18731%2Findex.html", "127.0.0.1:18731/index.html"},
      {"ombrix://newtab/index.html?q=a%20b%26c+d", "a b&c d"},
      {"ombrix://newtab/?x=1&q=%E2%82%AC%3F%23", "\xE2\x82\xAC?#"},
      {"ombrix://newtab/?q=file%3A%2F%2F%2Fetc%2Fpasswd", "file:///etc/passwd"},
      {"ombrix://newtab/?q=%20%20", std::nullopt},
      {"ombrix://newtab/", std::nullopt},
      {"ombrix://newtab/data.js?q=x", std::nullopt},
      {"https://newtab.test/?q=x", std::nullopt},
      {"ombrix://settings/?q=x", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(NewTabBoxInput(row.url), row.input);
  }
}

}  // namespace
}  // namespace quorl
