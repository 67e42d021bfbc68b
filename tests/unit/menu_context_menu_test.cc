// The page context menu of the tab browsers on the fake engine: which blocks
// a right-click gets (page, link, media, selection, editable field), the
// open-with-account targets, what the browser's own entries do, and the
// selection snippet of the search entry.
#include <gtest/gtest.h>

#include "browser/page_context_menu.h"
#include "engine/cef_context_menu_handler.h"
#include "support/menu_fixture.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;
using test_support::MenuLines;
using test_support::RunUntil;
using Lines = std::vector<std::string>;

// Describes one right-click. The defaults make a plain page click with no link, media or
// selection, so each test sets only the fields its case needs, and an empty Spot asks for the page
// menu.
struct Spot {
  int typeFlags = CM_TYPEFLAG_PAGE;
  int editFlags = CM_EDITFLAG_NONE;
  std::string link;
  std::string source;
  cef_context_menu_media_type_t media = CM_MEDIATYPE_NONE;
  std::string selection;
  std::string misspelled;
  std::vector<std::string> suggestions;
};

// Writes the spot straight into the params fields. The page address is the same for every spot,
// even when the menu is then built for another tab.
CefRefPtr<CefContextMenuParams> ParamsOf(const Spot& spot) {
  CefRefPtr<CefContextMenuParams> params = CefContextMenuParams::Create();
  params->type_flags = spot.typeFlags;
  params->edit_state_flags = spot.editFlags;
  params->link_url = spot.link;
  params->source_url = spot.source;
  params->media_type = spot.media;
  params->selection_text = spot.selection;
  params->misspelled_word = spot.misspelled;
  for (const std::string& word : spot.suggestions) params->dictionary_suggestions.push_back(word);
  params->page_url = "https://t1.test/";
  return params;
}

class PageContextMenuTest : public test_support::MenuTestBase {
 protected:
  // Workspace s1 with accounts A and B, workspace s2; tab t1 (active, top
  // level of s1) and ta inside A.
  void StartModel() {
    Start(MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, {MakeAccount("a", "s1"), MakeAccount("b", "s1")},
                        {MakeTab("t1", "s1"), MakeTab("ta", "s1", "a"), MakeTab("u", "s2")}));
  }
  // Activates the tab and then polls until its runtime has a browser. The activation is a side
  // effect: the tab asked for last is the active one afterwards. On a timeout the expectation
  // fails and null comes back, so callers that depend on the browser assert it.
  CefRefPtr<CefBrowser> BrowserOf(const std::string& tabId) {
    controller_->ActivateTab(tabId, false);
    EXPECT_TRUE(RunUntil([&] {
      // Looked up again on each poll, since the runtime may not exist yet when waiting starts.
      const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
      return runtime && runtime->browser;
    }));
    const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
    return runtime ? runtime->browser : nullptr;
  }
  // Builds the menu for a spot and returns it as text lines. The params stay in params_, so a
  // following Run acts on this same spot.
  Lines MenuFor(CefRefPtr<CefBrowser> browser, const Spot& spot) {
    params_ = ParamsOf(spot);
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    // Puts an entry into the model before the controller sees it. The tests compare whole lists
    // without it, so they fail if it survives.
    model->AddItem(MENU_ID_VIEW_SOURCE, "engine entry");
    controller_->OnBeforeContextMenu(browser, params_, model);
    return MenuLines(model);
  }
  // Runs a command against the spot of the latest MenuFor, whichever browser that menu was built
  // for, so MenuFor has to come first. Pending UI tasks are drained before returning, which lets
  // callers check the model at once. False means the controller declined the id.
  bool Run(CefRefPtr<CefBrowser> browser, int id) {
    const bool handled = controller_->OnContextMenuCommand(browser, params_, id);
    DrainUiTasks();
    return handled;
  }
  // The tab after `tabId` in sidebar order, or null.
  const Tab* After(const std::string& tabId) {
    const std::vector<const Tab*> order = controller_->model.TabsInSpaceOrder("s1");
    // Comparing i + 1 with the size leaves out the last tab, which has no successor, and also
    // holds for an empty list, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
      if (order[i]->id == tabId) return order[i + 1];
    }
    return nullptr;
  }
  // Forms the "id label" start of a menu line. Callers add the rest themselves: two leading spaces
  // inside a submenu, " >" for its parent entry and " [off]" for a disabled one.
  static std::string L(int id, const std::string& label) { return std::to_string(id) + " " + label; }

  CefRefPtr<CefContextMenuParams> params_;
};

TEST_F(PageContextMenuTest, BlocksFollowTheSpotClicked) {
  StartModel();
  CefRefPtr<CefBrowser> browser = BrowserOf("t1");
  ASSERT_TRUE(browser);
  // Holds the separator as well as the entry, so it can be appended whole; inspect[1] is the entry
  // alone.
  const Lines inspect = {"-", L(26503, T("devtools.inspect"))};
  const Lines page = {L(100, T("nav.back")) + " [off]", L(101, T("nav.forward")) + " [off]",
                      L(102, T("nav.reload")), "-", L(26511, T("file.saveAs")), L(131, T("print.menu")),
                      L(26513, T("page.copyUrl")), "-", L(26512, T("page.viewSource")), "-",
                      L(26503, T("devtools.inspect"))};
  EXPECT_EQ(MenuFor(browser, {}), page) << "the engine's own entries are dropped";

  // A link that is an image: the link block, the media block, inspect.
  Spot linkedImage;
  linkedImage.typeFlags = CM_TYPEFLAG_LINK | CM_TYPEFLAG_MEDIA;
  linkedImage.link = "https://next.test/";
  linkedImage.source = "https://img.test/a.png";
  linkedImage.media = CM_MEDIATYPE_IMAGE;
  // The submenu ids count up from 26600 in target order: a is 26600, b is 26601, s2 is 26602.
  // Workspace s1 is missing because t1 already runs in its session.
  Lines expected = {L(26501, T("link.openNewTab")), L(26502, T("link.openBackground")),
                    L(26550, T("link.openWithAccount")) + " >", "  " + L(26600, "Account a"),
                    "  " + L(26601, "Account b"), "  " + L(26602, T("login.spaceSuffix", {{"name", "Space s2"}})),
                    "  -", "  " + L(26551, T("account.newMenu")), "-", L(26505, T("link.copy")),
                    L(26506, T("link.saveAs")), L(26504, T("link.bookmark")), "-", L(26507, T("native.openImage")),
                    L(26508, T("native.saveImage")), L(26509, T("native.copyImageUrl"))};
  expected.insert(expected.end(), inspect.begin(), inspect.end());
  EXPECT_EQ(MenuFor(browser, linkedImage), expected);
  // The position in this list is the id minus 26600, which is how a chosen entry finds its target.
  EXPECT_EQ(controller_->contextMenuTargets, (Lines{"a", "b", "s2"}));

  // Selected text inside a link: no search entry.
  Spot linkSelection = linkedImage;
  // The copied spot keeps its image source, but with neither the media flag nor a media type no
  // media block may appear.
  linkSelection.typeFlags = CM_TYPEFLAG_LINK | CM_TYPEFLAG_SELECTION;
  linkSelection.media = CM_MEDIATYPE_NONE;
  linkSelection.selection = "words";
  const Lines linkOnly = MenuFor(browser, linkSelection);
  // The bookmark entry closes the link block, so finding only a separator and inspect after it
  // shows that neither a selection nor a media block was added.
  EXPECT_EQ(Lines(linkOnly.end() - 3, linkOnly.end()), (Lines{L(26504, T("link.bookmark")), "-", inspect[1]}));

  // A selection alone: copy and a search for its snippet.
  Spot selection;
  selection.typeFlags = CM_TYPEFLAG_SELECTION;
  selection.selection = "a\tb";
  EXPECT_EQ(MenuFor(browser, selection),
            (Lines{L(113, T("edit.copy")),
                   L(26510, T("native.searchSelection", {{"engine", T("engine.bing")}, {"text", "a b"}})), "-",
                   inspect[1]}));

  // Video and audio compose their own keys; a media flag without a source
  // is no media.
  Spot video;
  video.typeFlags = CM_TYPEFLAG_MEDIA;
  video.source = "https://v.test/a.webm";
  video.media = CM_MEDIATYPE_VIDEO;
  // The media block runs open, save, copy address, so index 2 is the copy entry and index 0, used
  // for audio below, is the open entry.
  EXPECT_EQ(MenuFor(browser, video)[2], L(26509, T("native.copyVideoUrl")));
  video.media = CM_MEDIATYPE_AUDIO;
  EXPECT_EQ(MenuFor(browser, video)[0], L(26507, T("native.openAudio")));
  video.source.clear();
  EXPECT_EQ(MenuFor(browser, video), page);
}

TEST_F(PageContextMenuTest, EditableFieldsFollowTheEditFlagsAndSpelling) {
  StartModel();
  CefRefPtr<CefBrowser> browser = BrowserOf("t1");
  Spot field;
  field.typeFlags = CM_TYPEFLAG_EDITABLE;
  // Only these two flags are set, so undo, redo, cut and copy are expected off, while both paste
  // entries and select all stay on.
  field.editFlags = CM_EDITFLAG_CAN_PASTE | CM_EDITFLAG_CAN_SELECT_ALL;
  const Lines edit = {L(110, T("edit.undo")) + " [off]", L(111, T("edit.redo")) + " [off]", "-",
                      L(112, T("edit.cut")) + " [off]", L(113, T("edit.copy")) + " [off]", L(114, T("edit.paste")),
                      L(115, T("edit.pastePlain")), L(117, T("edit.selectAll")), "-",
                      L(26503, T("devtools.inspect"))};
  EXPECT_EQ(MenuFor(browser, field), edit);

  field.misspelled = "teh";
  // Seven suggestions go in and five come out, as ids 200 to 204; "teeth" and "tee" are dropped.
  field.suggestions = {"the", "ten", "tea", "tel", "tech", "teeth", "tee"};
  Lines spelled = {L(200, "the"), L(201, "ten"), L(202, "tea"), L(203, "tel"), L(204, "tech"),
                   L(206, T("spelling.add")), "-"};
  spelled.insert(spelled.end(), edit.begin(), edit.end());
  EXPECT_EQ(MenuFor(browser, field), spelled);

  // The word still counts as misspelled. A disabled entry takes the place of the suggestions, and
  // adding the word to the dictionary stays possible.
  field.suggestions.clear();
  const Lines none = MenuFor(browser, field);
  EXPECT_EQ(Lines(none.begin(), none.begin() + 3),
            (Lines{L(205, T("spelling.none")) + " [off]", L(206, T("spelling.add")), "-"}));
  // The engine's standard ids are the engine's to run.
  EXPECT_FALSE(Run(browser, MENU_ID_PASTE));
}

TEST_F(PageContextMenuTest, OpenWithAccountSkipsTheTabsOwnSession) {
  StartModel();
  Spot link;
  link.typeFlags = CM_TYPEFLAG_LINK;
  link.link = "https://next.test/";
  const Lines inAccount = MenuFor(BrowserOf("ta"), link);
  // Skips the two open entries and the submenu's own line. Since ta lives in account a, that
  // account is left out and the workspace's default session s1 takes the first place.
  EXPECT_EQ(Lines(inAccount.begin() + 3, inAccount.begin() + 6),
            (Lines{"  " + L(26600, T("login.defaultSuffix", {{"name", "Space s1"}})), "  " + L(26601, "Account b"),
                   "  " + L(26602, T("login.spaceSuffix", {{"name", "Space s2"}}))}));
  EXPECT_EQ(controller_->contextMenuTargets, (Lines{"s1", "b", "s2"}));
}

TEST_F(PageContextMenuTest, ALoneWorkspaceOffersOnlyANewAccountForALink) {
  Start(MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1")}));
  Spot link;
  link.typeFlags = CM_TYPEFLAG_LINK;
  link.link = "https://next.test/";
  const Lines menu = MenuFor(BrowserOf("t1"), link);
  EXPECT_EQ(Lines(menu.begin() + 2, menu.begin() + 5),
            (Lines{L(26550, T("link.openWithAccount")) + " >", "  " + L(26551, T("account.newMenu")), "-"}))
      << "no targets, so no separator in the submenu";
  EXPECT_TRUE(controller_->contextMenuTargets.empty());
}

TEST_F(PageContextMenuTest, LinkTargetsComeFromTheLatestMenu) {
  StartModel();
  CefRefPtr<CefBrowser> t1 = BrowserOf("t1");
  CefRefPtr<CefBrowser> ta = BrowserOf("ta");
  Spot link;
  link.typeFlags = CM_TYPEFLAG_LINK;
  link.link = "https://next.test/";
  MenuFor(t1, link);  // targets A, B, s2
  MenuFor(ta, link);  // targets s1, B, s2: the newer list counts
  // Index 1 is account b, so the link opens in folder b of workspace s1.
  ASSERT_TRUE(Run(t1, 26600 + 1));
  const Tab* opened = nullptr;
  for (const Tab& tab : controller_->model.tabs) {
    if (tab.url == link.link) opened = &tab;
  }
  // This pointer leads into the model's tab list, so it is checked before the next Run adds
  // another tab.
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->folder_id, "b");
  EXPECT_EQ(opened->space_id, "s1");
  ASSERT_TRUE(Run(ta, 26600 + 2));
  EXPECT_EQ(controller_->model.TabsInSpaceOrder("s2").back()->url, link.link) << "a workspace target";
  // Beyond the list, and ids the controller does not own, are declined.
  EXPECT_FALSE(Run(t1, 26600 + 3));
  EXPECT_FALSE(Run(t1, 26514));
  EXPECT_FALSE(Run(t1, 26550));
}

TEST_F(PageContextMenuTest, OwnEntriesOpenTabsBesideTheirTab) {
  StartModel();
  CefRefPtr<CefBrowser> browser = BrowserOf("t1");
  Spot page;
  MenuFor(browser, page);
  ASSERT_TRUE(Run(browser, kPageMenuViewSource));
  const Tab* source = After("t1");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->url, "view-source:https://t1.test/") << "right after the tab";
  EXPECT_EQ(controller_->model.ActiveTabId(), source->id) << "in front";

  // A background link stays behind the tab; a search opens the whole
  // selection, not its snippet.
  controller_->ActivateTab("t1", false);
  Spot link;
  link.typeFlags = CM_TYPEFLAG_LINK;
  link.link = "https://behind.test/";
  MenuFor(browser, link);
  ASSERT_TRUE(Run(browser, kPageMenuOpenLinkBackground));
  ASSERT_NE(After("t1"), nullptr);
  EXPECT_EQ(After("t1")->url, link.link);
  // Holds only because t1 was activated again after the view-source tab had come to the front.
  EXPECT_EQ(controller_->model.ActiveTabId(), "t1");
  Spot selection;
  selection.typeFlags = CM_TYPEFLAG_SELECTION;
  // These are 25 characters, and the first sixteen are "a long selection". Finding "words" in the
  // address therefore proves that the full text was searched.
  selection.selection = "a long selection of words";
  MenuFor(browser, selection);
  ASSERT_TRUE(Run(browser, kPageMenuSearchSelection));
  ASSERT_NE(After("t1"), nullptr);
  EXPECT_NE(After("t1")->url.find("words"), std::string::npos) << "the whole selection: " << After("t1")->url;

  // A browser of no known tab works in the active workspace.
  MenuFor(nullptr, link);
  // With no browser to name a tab, the link still comes from the params, and the workspace falls
  // back to the active s1.
  ASSERT_TRUE(Run(nullptr, kPageMenuNewAccountForLink));
  EXPECT_TRUE(SheetOpened("folder", {{"kind", "account"}, {"openUrl", link.link}, {"spaceId", "s1"}}));
}

TEST(SelectionSnippetTest, SixteenCharactersWithoutSplittingOne) {
  struct Row {
    std::string selection;
    std::string snippet;
  };
  // Each control character becomes one space without collapsing, so "\r\n" gives two. The limit
  // counts characters, not bytes: sixteen two-byte characters keep 32 bytes and sixteen four-byte
  // ones keep 64, with the ellipsis added on top.
  const Row rows[] = {
      {"", ""},
      {"a\tb", "a b"},
      {"line\r\nnext", "line  next"},
      {"0123456789abcdef", "0123456789abcdef"},                          // exactly 16: whole
      {"0123456789abcdefghij", "0123456789abcdef\xE2\x80\xA6"},          // 20: cut at 16
      {"ééééééééééééééééé", "éééééééééééééééé\xE2\x80\xA6"},              // two-byte characters
      {"🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂", "🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂\xE2\x80\xA6"},  // four-byte
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.selection);
    EXPECT_EQ(SelectionSnippet(row.selection), row.snippet);
  }
  // Every cut ends on a character boundary, whatever the text.
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82";
  std::string text;
  for (int i = 0; i < 10; ++i) text += mixed;
  for (size_t length = 0; length <= text.size(); ++length) {
    const std::string snippet = SelectionSnippet(text.substr(0, length));
    // Strips the three-byte ellipsis to get at the kept text. The sample holds no ellipsis of its
    // own, so this cannot remove part of the selection.
    const std::string body = snippet.size() >= 3 && snippet.compare(snippet.size() - 3, 3, "\xE2\x80\xA6") == 0
                                 ? snippet.substr(0, snippet.size() - 3)
                                 : snippet;
    EXPECT_EQ(text.compare(0, body.size(), body), 0);
    // A selection returned whole may end inside a character, because the input did. After a cut,
    // the next byte of the text must not be a continuation byte (10xxxxxx). For length 41 the
    // sixteen characters kept take 40 bytes, and the byte at 40 is an "a", which starts a
    // character.
    EXPECT_TRUE(body.size() == text.substr(0, length).size() || (static_cast<unsigned char>(text[body.size()]) & 0xC0) != 0x80)
        << length;
  }
}

}  // namespace
}  // namespace quorl
