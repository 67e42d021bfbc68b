/*
 * Pins down how a workspace model orders, places, pins, moves and closes tabs, and how it keeps
 * bookmarks and recently closed tabs. Most tests build a model from short lists of spaces, folders
 * and tabs, call it, and read the result back as ids. Two orders matter throughout: the raw order
 * of `model.tabs`, which adding and moving change, and the sidebar order computed from it, which
 * cycling follows. Steps within a test build on each other, so moving or removing one call can
 * change what the later expectations see.
 */
#include <gtest/gtest.h>

#include "browser/workspace_invariants.h"
#include "browser/workspace_model.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::Ids;
using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeWorkspace;
using Strings = std::vector<std::string>;

Tab Loose(const std::string& id, const std::string& space, const std::string& folder = "") {
  return test_support::MakeTab(id, space, folder, false);
}

Tab Pinned(const std::string& id, const std::string& space, const std::string& folder = "") {
  return test_support::MakeTab(id, space, folder, true);
}

// Takes the folder by value and returns the changed copy, so it can wrap MakeGroup inside a table
// row.
Folder Collapsed(Folder folder) {
  folder.collapsed = true;
  return folder;
}

// s1: pinned p1, p2; group g with g1 and sub-group h with h1; loose l.
// The list order is shuffled so that the sidebar order must be computed.
Workspace Sidebar() {
  return MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")},
                       {MakeGroup("g", "s1"), MakeGroup("h", "s1", "g")},
                       {Loose("l", "s1"), Loose("g1", "s1", "g"), Pinned("p1", "s1"), Loose("h1", "s1", "h"),
                        Pinned("p2", "s1"), Loose("x", "s2")});
}

TEST(WorkspaceTabs, SidebarOrderAndFolderLists) {
  const Workspace model = Sidebar();
  // Pinned tabs lead. h1 comes before g1 because a sub-group is placed ahead of its parent's own
  // tabs, although g1 stands earlier in the list; l is first in the list and last here.
  EXPECT_EQ(Ids(model.TabsInSpaceOrder("s1")), (Strings{"p1", "p2", "h1", "g1", "l"}));
  EXPECT_EQ(Ids(model.TabsInSpaceOrder("s2")), (Strings{"x"}));
  EXPECT_TRUE(model.TabsInSpaceOrder("nope").empty());
  EXPECT_EQ(Ids(model.LooseTabsInFolder("g")), (Strings{"g1"}));
  // An empty folder id matches nothing, even though l itself has no folder.
  EXPECT_TRUE(model.LooseTabsInFolder("").empty());
  // g1 comes before h1 here, the reverse of the sidebar order, so the two results are not
  // interchangeable.
  EXPECT_EQ(Ids(model.TabsInFolderTree("g")), (Strings{"g1", "h1"}));
}

TEST(WorkspaceTabs, CycleWrapsAroundTheSidebarOrder) {
  const Workspace model = Sidebar();
  EXPECT_EQ(model.CycleTabId("p1", -1), "l");
  EXPECT_EQ(model.CycleTabId("l", 1), "p1");
  EXPECT_EQ(model.CycleTabId("h1", 2), "l");
  EXPECT_EQ(model.CycleTabId("h1", -12), "p1");  // any distance wraps
  // The step is not applied to the fallback: counting one on from the first tab would give p2.
  EXPECT_EQ(model.CycleTabId("nope", 1), "p1");  // first tab of the active space
  const Workspace empty = MakeWorkspace({MakeSpace("s1")});
  EXPECT_EQ(empty.CycleTabId("", 1), "");
}

TEST(WorkspaceTabs, NextTabAfterClose) {
  // One case of the table: the sidebar it starts from, the tab being closed, and the tab to show
  // next, where an empty `next` means there is none.
  struct Row {
    const char* what;
    std::vector<Folder> folders;
    std::vector<Tab> tabs;
    const char* closing;
    const char* next;
  };
  // The rows describe two passes over the sidebar order. The first looks for a visible tab with
  // the same pinned state, backwards and then forwards; the second settles for the nearest tab.
  // Closing l in p1, g1, l with g collapsed finds nothing at first, since g1 is hidden and p1 is
  // pinned, and then takes g1.
  const Row rows[] = {
      {"middle of three picks the one before", {}, {Loose("a", "s1"), Loose("b", "s1"), Loose("c", "s1")}, "b", "a"},
      {"first of three picks the second", {}, {Loose("a", "s1"), Loose("b", "s1"), Loose("c", "s1")}, "a", "b"},
      {"a pinned tab prefers a pinned tab, also behind it",
       {}, {Pinned("p1", "s1"), Pinned("p2", "s1"), Loose("a", "s1")}, "p2", "p1"},
      {"a pinned tab looks behind it for another pinned tab",
       {}, {Loose("a", "s1"), Pinned("p1", "s1"), Pinned("p2", "s1")}, "p1", "p2"},
      {"a pinned tab without pinned neighbours takes the nearest tab",
       {}, {Pinned("p1", "s1"), Loose("a", "s1"), Loose("b", "s1")}, "p1", "a"},
      {"hidden and pinned tabs lose the first pass, the nearest tab wins the second",
       {Collapsed(MakeGroup("g", "s1"))}, {Pinned("p1", "s1"), Loose("g1", "s1", "g"), Loose("l", "s1")}, "l", "g1"},
      {"a tab inside a collapsed parent is hidden too",
       {Collapsed(MakeGroup("g", "s1")), MakeGroup("h", "s1", "g")},
       {Loose("h1", "s1", "h"), Loose("l", "s1"), Loose("m", "s1")}, "l", "m"},
      {"the only tab leaves nothing", {}, {Loose("a", "s1")}, "a", ""},
      {"tabs of other spaces never count", {}, {Loose("a", "s1"), Loose("b", "s2")}, "a", ""},
      {"an unknown tab", {}, {Loose("a", "s1")}, "zz", ""},
  };
  for (const Row& row : rows) {
    // All rows share one expectation, so the trace is what tells a reader which row failed.
    SCOPED_TRACE(row.what);
    const Workspace model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, row.folders, row.tabs);
    EXPECT_EQ(model.NextTabAfterClose(row.closing), row.next);
  }
}

TEST(WorkspaceTabs, AddTabPlacement) {
  Workspace model = MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2")},
      {MakeGroup("g", "s1"), MakeAccount("acc", "s1"), MakeGroup("other", "s2")},
      {Loose("in-g", "s1", "g"), Loose("after", "s1"), Pinned("pin-acc", "s1", "acc"), Pinned("pin-root", "s1"),
       Loose("s2tab", "s2")});

  // The call asks for acc but the tab lands in g: a loose anchor of the same space outranks the
  // folder argument.
  const std::string after_anchor = model.AddTab("s1", "u", "in-g", "acc");
  EXPECT_EQ(Ids(model.tabs)[1], after_anchor);  // right after the anchor, in its folder
  EXPECT_EQ(model.FindTab(after_anchor)->folder_id, "g");

  // A pinned anchor passes on its folder only. The new tab is loose and goes to the end of the
  // list, not next to the anchor.
  const std::string after_pinned = model.AddTab("s1", "u", "pin-acc", "");
  EXPECT_EQ(model.tabs.back().id, after_pinned);
  EXPECT_EQ(model.FindTab(after_pinned)->folder_id, "acc");
  EXPECT_FALSE(model.FindTab(after_pinned)->pinned);

  // The anchor's folder wins even when it is empty, so g is not used. An anchor from another space
  // is ignored, which lets the folder argument count again in the next line.
  EXPECT_EQ(model.FindTab(model.AddTab("s1", "u", "pin-root", "g"))->folder_id, "");
  EXPECT_EQ(model.FindTab(model.AddTab("s1", "u", "s2tab", "g"))->folder_id, "g");   // foreign anchor
  EXPECT_EQ(model.FindTab(model.AddTab("s1", "u", "", "other"))->folder_id, "");     // foreign folder
  const std::string plain = model.AddTab("s1", "https://n.test/", "", "");
  EXPECT_EQ(*model.FindTab(plain), (Tab{plain, "s1", "", "https://n.test/", "", "", false}));
  // An unknown space creates nothing and returns an empty id.
  EXPECT_EQ(model.AddTab("nope", "u", "", ""), "");
  // None of the additions above made its tab the active one.
  EXPECT_EQ(model.ActiveTabId(), "");
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
}

TEST(WorkspaceTabs, PinMoveActivateRemove) {
  Workspace model = MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2")},
      {MakeAccount("acc", "s1"), MakeGroup("g", "s1", "acc"), MakeGroup("top", "s1"), MakeGroup("x", "s2")},
      {Loose("a", "s1", "g"), Loose("b", "s1", "top"), Pinned("c", "s1", "acc"), Loose("d", "s1"),
       Loose("e", "s2")});

  // Pinning lifts a out of g into acc, the account that holds g. b has no account above its group,
  // so pinning takes it out of every folder.
  EXPECT_TRUE(model.SetTabPinned("a", true));
  EXPECT_EQ(model.FindTab("a")->folder_id, "acc");
  EXPECT_TRUE(model.SetTabPinned("b", true));
  EXPECT_EQ(model.FindTab("b")->folder_id, "");
  EXPECT_TRUE(model.SetTabPinned("a", false));
  EXPECT_EQ(model.FindTab("a")->folder_id, "acc");  // unpinning keeps the folder
  EXPECT_FALSE(model.SetTabPinned("nope", true));

  // The empty folder argument is not applied to c, but the position is: a, b, c, d, e becomes c,
  // a, b, d, e.
  EXPECT_TRUE(model.MoveTab("c", "", "a"));  // a pinned tab in an account stays there
  EXPECT_EQ(model.FindTab("c")->folder_id, "acc");
  EXPECT_TRUE(model.FindTab("c")->pinned);
  EXPECT_EQ(Ids(model.tabs), (Strings{"c", "a", "b", "d", "e"}));
  // c is already in acc, so it is naming a folder that unpins it, not the change of place. With no
  // tab to go before, it moves to the end of the whole list, behind e of the other space.
  EXPECT_TRUE(model.MoveTab("c", "acc", ""));  // into a folder: unpinned
  EXPECT_FALSE(model.FindTab("c")->pinned);
  EXPECT_EQ(model.tabs.back().id, "c");
  EXPECT_TRUE(model.MoveTab("b", "g", ""));
  EXPECT_EQ(model.FindTab("b")->folder_id, "g");
  EXPECT_FALSE(model.FindTab("b")->pinned);
  // b is loose by now, so the empty folder does take it out of g, unlike the pinned c above.
  EXPECT_TRUE(model.MoveTab("b", "", "d"));
  EXPECT_EQ(model.FindTab("b")->folder_id, "");
  // The list is now a, b, d, e, c. The four refused moves below must leave it exactly so.
  const Strings order = Ids(model.tabs);
  EXPECT_FALSE(model.MoveTab("d", "", "e"));  // before a tab of another space
  EXPECT_FALSE(model.MoveTab("d", "x", ""));  // into a folder of another space
  EXPECT_FALSE(model.MoveTab("d", "", "d"));
  EXPECT_FALSE(model.MoveTab("nope", "", ""));
  EXPECT_EQ(Ids(model.tabs), order);

  // Activating a tab also switches to the space it belongs to.
  EXPECT_TRUE(model.SetActiveTab("e"));
  EXPECT_EQ(model.active_space_id, "s2");
  EXPECT_EQ(model.ActiveTabId(), "e");
  // e was the only tab of s2. Removing it leaves no active tab; none is borrowed from s1.
  EXPECT_TRUE(model.RemoveTab("e"));
  EXPECT_EQ(model.ActiveTabId(), "");
  EXPECT_FALSE(model.RemoveTab("e"));

  const std::string title = "New title";
  EXPECT_TRUE(model.UpdateTab("d", nullptr, &title, nullptr));
  // A null argument leaves its field alone, so only the title differs from what the fixture made.
  EXPECT_EQ(*model.FindTab("d"), (Tab{"d", "s1", "", "https://d.test/", "New title", "", false}));
  EXPECT_FALSE(model.UpdateTab("nope", nullptr, &title, nullptr));
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
}

TEST(WorkspaceBookmarks, AddRenameMoveRemove) {
  Workspace model;
  // A bookmark needs a url; without one nothing is added and the id is empty.
  EXPECT_EQ(model.AddBookmark("", "t", "", 1), "");
  const std::string a = model.AddBookmark("https://a.test/", "  A  ", "fav", 42);
  EXPECT_EQ(*model.FindBookmark(a), (Bookmark{a, "https://a.test/", "A", "fav", 42}));
  EXPECT_EQ(model.AddBookmark("https://a.test/", "Other", "", 7), a);  // same url: same bookmark
  EXPECT_EQ(model.FindBookmark(a)->title, "A");
  // A title that is blank after trimming falls back to the url when adding, whereas renaming to a
  // blank title is refused below.
  const std::string b = model.AddBookmark("https://b.test/", " ", "", 0);
  EXPECT_EQ(model.FindBookmark(b)->title, "https://b.test/");
  EXPECT_EQ(model.FindBookmarkByUrl("https://b.test/")->id, b);

  EXPECT_FALSE(model.RenameBookmark(a, "  "));
  EXPECT_TRUE(model.RenameBookmark(a, " Renamed "));
  EXPECT_EQ(model.FindBookmark(a)->title, "Renamed");
  EXPECT_TRUE(model.MoveBookmark(b, a));
  EXPECT_EQ(model.bookmarks.front().id, b);
  // An id that is not in the list means "to the end", not a failure. Moving a bookmark before
  // itself is refused.
  EXPECT_TRUE(model.MoveBookmark(b, "nothing"));
  EXPECT_EQ(model.bookmarks.back().id, b);
  EXPECT_FALSE(model.MoveBookmark(b, b));
  EXPECT_TRUE(model.RemoveBookmark(a));
  EXPECT_FALSE(model.RemoveBookmark(a));
  EXPECT_EQ(model.bookmarks.size(), 1u);
}

TEST(WorkspaceClosedTabs, KeepsTheNewest25AndSkipsInternalPages) {
  Workspace model = MakeWorkspace({MakeSpace("s1")});
  // t0 to t25 are 26 entries for 25 places, so t0 falls out and t1 becomes the oldest, at the
  // front.
  for (int i = 0; i < 26; ++i) model.RememberClosedTab({"s1", "https://t" + std::to_string(i) + ".test/", ""});
  // Had one of these been recorded, t1 would have been pushed out and the checks on both ends
  // would fail.
  for (const char* url : {"", "ombrix://newtab/", "quorl://settings"}) model.RememberClosedTab({"s1", url, ""});
  ASSERT_EQ(model.ClosedTabs().size(), 25u);
  EXPECT_EQ(model.ClosedTabs().front().url, "https://t1.test/");
  EXPECT_EQ(model.ClosedTabs().back().url, "https://t25.test/");
  EXPECT_EQ(model.PopClosedTab()->url, "https://t25.test/");
  EXPECT_EQ(model.ClosedTabs().size(), 24u);
}

TEST(WorkspaceClosedTabs, PopSkipsGoneSpacesAndDropsFoldersThatLeft) {
  Workspace model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, {MakeGroup("g", "s1"), MakeGroup("k", "s1")});
  model.RememberClosedTab({"s1", "https://keep.test/", "k"});
  model.RememberClosedTab({"s1", "https://moved.test/", "g"});
  model.RememberClosedTab({"gone", "https://gone.test/", ""});
  // g leaves s1 after a closed tab has recorded it, so that record now names a folder of another
  // space.
  ASSERT_TRUE(model.MoveFolder("g", "s2", "", std::nullopt));

  // The newest record belongs to a space that does not exist and is passed over. The next one
  // still reopens in s1, but without its folder.
  EXPECT_EQ(model.PopClosedTab(), (ClosedTab{"s1", "https://moved.test/", ""}));
  EXPECT_EQ(model.PopClosedTab(), (ClosedTab{"s1", "https://keep.test/", "k"}));
  EXPECT_EQ(model.PopClosedTab(), std::nullopt);
}

}  // namespace
}  // namespace quorl
