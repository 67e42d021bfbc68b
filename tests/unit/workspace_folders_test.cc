/*
 * Builds small workspaces in memory and checks the folder queries and edits on them. Folders sit
 * in one flat list and name their parent by id, with an empty id for the top level; siblings
 * follow the order of that list. A refused edit returns false, or an empty id from AddFolder.
 * After many edits FindWorkspaceInvariantViolation looks over the whole model and returns an empty
 * string when it is consistent.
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
using test_support::MakeTab;
using test_support::MakeSpace;
using test_support::MakeWorkspace;
using Strings = std::vector<std::string>;

// Space s1: group A (children A1 with A1 being a group, and account A2),
// account B (child group B1), group C. Space s2: group D.
Workspace Tree() {
  // Children do not directly follow their parents in this list (a, b, a1, a2, b1, c, d), so a
  // query for tree order has to walk the parent ids and cannot just copy the list.
  return MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")},
                       {MakeGroup("a", "s1"), MakeAccount("b", "s1"), MakeGroup("a1", "s1", "a"),
                        MakeAccount("a2", "s1", "a"), MakeGroup("b1", "s1", "b"), MakeGroup("c", "s1"),
                        MakeGroup("d", "s2")});
}

TEST(WorkspaceFolderTree, Queries) {
  const Workspace model = Tree();
  // Checks the sample tree itself first, since a broken one would make the answers below
  // meaningless.
  ASSERT_EQ(FindWorkspaceInvariantViolation(model), "");
  // Depth counts the folder itself: 1 at the top level, 2 for a child, and 0 for an unknown id.
  EXPECT_EQ(model.FolderDepth("a1"), 2);
  EXPECT_EQ(model.FolderDepth("a"), 1);
  EXPECT_EQ(model.FolderDepth("nope"), 0);
  EXPECT_EQ(model.EnclosingAccountId("b1"), "b");
  // An account counts as its own enclosing account, while a group inside a plain group has none.
  EXPECT_EQ(model.EnclosingAccountId("b"), "b");
  EXPECT_EQ(model.EnclosingAccountId("a1"), "");
  EXPECT_EQ(model.EnclosingAccountId("nope"), "");
  EXPECT_EQ(Ids(model.ChildFolders("s1", "")), (Strings{"a", "b", "c"}));
  EXPECT_EQ(Ids(model.ChildFolders("s1", "a")), (Strings{"a1", "a2"}));
  EXPECT_EQ(model.FolderSubtreeIds("a"), (Strings{"a", "a1", "a2"}));
  EXPECT_TRUE(model.FolderSubtreeIds("nope").empty());
  EXPECT_EQ(Ids(model.FoldersInOrder("s1")), (Strings{"a", "a1", "a2", "b", "b1", "c"}));
  // Height counts levels and includes the folder itself, so a leaf has height 1.
  EXPECT_EQ(model.FolderSubtreeHeight("a"), 2);
  EXPECT_EQ(model.FolderSubtreeHeight("c"), 1);
  // Accounts come in list order, b before a2, although the tree order above puts a2 first.
  EXPECT_EQ(Ids(model.AccountsInSpace("s1")), (Strings{"b", "a2"}));
}

TEST(WorkspaceFolderTree, QueriesStayBoundedOnALoopedTree) {
  // Edits never make loops, but the lists are public: the queries must still
  // end on a tree that was changed behind the model's back.
  Workspace model = Tree();
  model.FindFolder("a")->parent_id = "a1";
  // The walk up gives up one step past the number of folders, here at 8. A looped folder thus
  // looks deeper than any real one could be.
  EXPECT_EQ(model.FolderDepth("a"), static_cast<int>(model.folders.size()) + 1);
  EXPECT_EQ(model.EnclosingAccountId("a"), "");
  // Only an upper bound is checked; which ids a looped tree lists is left open.
  EXPECT_LE(model.FolderSubtreeIds("a").size(), model.folders.size() + 1);
  EXPECT_FALSE(model.CanMoveFolderUnder("c", "a"));
  // Now b and b1 are each other's parent. The proxy search finds no rule on the way and has to end
  // with the global one, while the account is found at the first step up from b1.
  model.FindFolder("b")->parent_id = "b1";
  EXPECT_EQ(model.ResolveProxyRoute("s1", "b1", "").source_kind, "global");
  EXPECT_EQ(model.NetworkContextIdFor("s1", "b1"), "b");
}

TEST(WorkspaceFolderTree, NestingRules) {
  const Workspace model = Tree();
  struct NestRow {
    const char* parent;
    bool isolated;
    bool allowed;
  };
  // Two rules decide: at most two levels of folders, and no account inside another. The flag tells
  // whether the new folder would be an account. A child of a1, which has depth 2, would be at
  // depth 3.
  const NestRow nest_rows[] = {
      {"", true, true},
      {"b", true, false},    // account in an account
      {"a1", false, false},  // depth 3
      {"b", false, true},    // group in an account
      {"a", true, true},     // account in a top-level group
      {"nope", false, false},
  };
  for (const NestRow& row : nest_rows) {
    SCOPED_TRACE(row.parent);
    EXPECT_EQ(model.CanNestFolderUnder(row.parent, row.isolated), row.allowed);
  }

  struct MoveRow {
    const char* folder;
    const char* parent;
    bool allowed;
  };
  // For a move, the depth of the new parent plus the height of the moved subtree must not exceed
  // 2. Moving a, of height 2, under c gives 3 and is refused; the leaf c under b gives 2 and is
  // allowed.
  const MoveRow move_rows[] = {
      {"a", "c", false},    // A with children under a top-level folder: 3 levels
      {"a", "", true},
      {"c", "b", true},     // a leaf group into an account
      {"a2", "b", false},   // an account into an account
      {"a2", "c", true},    // an account into a top-level group
      {"b", "c", false},    // an account with a child: too deep
      {"a", "a1", false},   // under its own child
      {"a", "a", false},
      {"nope", "", false},
      {"c", "nope", false},
  };
  for (const MoveRow& row : move_rows) {
    SCOPED_TRACE(std::string(row.folder) + " under " + row.parent);
    EXPECT_EQ(model.CanMoveFolderUnder(row.folder, row.parent), row.allowed);
  }
}

TEST(WorkspaceFolderEdits, AddFolder) {
  Workspace model = Tree();
  // The arguments are space, name, account flag, colour, parent and proxy.
  EXPECT_EQ(model.AddFolder("s1", "x", true, "", "b", ""), "");     // account in account
  EXPECT_EQ(model.AddFolder("s1", "x", false, "", "a1", ""), "");   // depth 3
  EXPECT_EQ(model.AddFolder("s1", "x", false, "", "d", ""), "");    // parent of another space
  EXPECT_EQ(model.AddFolder("s1", "x", false, "", "nope", ""), "");
  EXPECT_EQ(model.AddFolder("nope", "x", false, "", "", ""), "");
  // Counted after the refused calls, so the difference of 5 below stands for the five folders
  // added from here on.
  const size_t folders_before = model.folders.size();

  // Name and proxy are trimmed, and "inherit" is stored as an empty rule. The whole folder is
  // compared, which also shows that a group without a colour stays without one.
  const std::string in_account = model.AddFolder("s1", " Inner ", false, "", "b", " inherit ");
  ASSERT_NE(in_account, "");
  EXPECT_EQ(*model.FindFolder(in_account),
            (Folder{in_account, "s1", "Inner", false, false, "", "b", ""}));

  const std::string first = model.AddFolder("s2", " ", true, "", "", "n1");
  // "bad" is not a usable colour, so the account gets one assigned, just like the account above
  // that gave none.
  const std::string second = model.AddFolder("s2", "", true, "bad", "", "");
  const std::string group = model.AddFolder("s2", "", false, "", "", "");
  const std::string colored = model.AddFolder("s2", "", true, "#00AA00", "", "");
  EXPECT_EQ(model.FindFolder(first)->name, "New account");
  EXPECT_EQ(model.FindFolder(first)->color, "#E36397");
  EXPECT_EQ(model.FindFolder(first)->proxy, "n1");
  EXPECT_EQ(model.FindFolder(second)->color, "#9B7BEA");
  EXPECT_EQ(model.FindFolder(group)->name, "New group");
  EXPECT_EQ(model.FindFolder(group)->color, "");
  EXPECT_EQ(model.FindFolder(colored)->color, "#00AA00");
  EXPECT_EQ(model.folders.size(), folders_before + 5);
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
}

TEST(WorkspaceFolderEdits, SmallEdits) {
  Workspace model = Tree();
  EXPECT_FALSE(model.SetFolderColor("a", ""));  // a colour cannot be cleared
  EXPECT_FALSE(model.SetFolderColor("nope", "#000000"));
  // A valid colour is stored as given; its lower-case letters are not changed.
  EXPECT_TRUE(model.SetFolderColor("a", "#0000aa"));
  EXPECT_EQ(model.FindFolder("a")->color, "#0000aa");
  // Line breaks are trimmed like blanks, which leaves nothing, and an empty name is refused rather
  // than replaced by a default as in AddFolder.
  EXPECT_FALSE(model.RenameFolder("a", " \r\n"));
  EXPECT_TRUE(model.RenameFolder("a", "  Renamed "));
  EXPECT_EQ(model.FindFolder("a")->name, "Renamed");
  EXPECT_TRUE(model.SetFolderCollapsed("a", true));
  EXPECT_TRUE(model.FindFolder("a")->collapsed);
  EXPECT_FALSE(model.SetFolderCollapsed("nope", true));
}

TEST(WorkspaceFolderEdits, ProxyRulesAndThePurgeList) {
  Workspace model = MakeWorkspace({MakeSpace("s1")},
                                  {MakeGroup("g", "s1", "", "n1"), MakeAccount("acc", "s1", "", "n2")});
  EXPECT_TRUE(model.SetFolderProxy("g", " inherit "));  // "inherit" clears the rule
  EXPECT_EQ(model.FindFolder("g")->proxy, "");
  // A plain group has a profile of its own only while it has a proxy rule. Once the rule is gone
  // nothing uses that profile, so the group's id is queued for deletion.
  EXPECT_EQ(model.pending_purge, (Strings{"g"}));
  EXPECT_TRUE(model.SetFolderProxy("g", ""));  // already without a rule: nothing more queued
  EXPECT_TRUE(model.SetFolderProxy("acc", ""));  // an account keeps its own profile
  EXPECT_EQ(model.pending_purge, (Strings{"g"}));

  // Giving the group a rule again brings its profile back into use: it must
  // not be deleted at the next start.
  EXPECT_TRUE(model.SetFolderProxy("g", "n3"));
  EXPECT_TRUE(model.pending_purge.empty());
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
  EXPECT_FALSE(model.SetFolderProxy("nope", "n1"));
}

TEST(WorkspaceFolderEdits, RemoveFolderKeepsItsContent) {
  Workspace model = MakeWorkspace(
      {MakeSpace("s1")},
      {MakeGroup("top", "s1"), MakeGroup("x", "s1", "top"), MakeGroup("g", "s1"), MakeGroup("g1", "s1", "g"),
       MakeGroup("g2", "s1", "g"), MakeAccount("acc", "s1")},
      {MakeTab("t1", "s1", "g"), MakeTab("t2", "s1", "g1"), MakeTab("t3", "s1", "acc", true),
       MakeTab("t4", "s1", "acc")});
  model.settings.external_open = "acc";
  // One closed tab points to the folder about to be removed, the other to its child, which stays.
  model.RememberClosedTab({"s1", "https://a.test/", "g"});
  model.RememberClosedTab({"s1", "https://b.test/", "g1"});

  EXPECT_TRUE(model.RemoveFolder("g"));
  // The children g1 and g2 move up to the top level, where g was, and keep their place in the
  // list.
  EXPECT_EQ(Ids(model.folders), (Strings{"top", "x", "g1", "g2", "acc"}));
  EXPECT_EQ(model.FindFolder("g1")->parent_id, "");
  EXPECT_EQ(model.FindTab("t1")->folder_id, "");
  EXPECT_EQ(model.FindTab("t2")->folder_id, "g1");
  // Of the two remembered closed tabs only one is left, as g can no longer take a tab back.
  EXPECT_EQ(model.ClosedTabs().size(), 1u);
  EXPECT_TRUE(model.pending_purge.empty());  // a plain group has no profile

  EXPECT_TRUE(model.RemoveFolder("acc"));
  EXPECT_EQ(model.FindTab("t3")->folder_id, "");
  EXPECT_TRUE(model.FindTab("t3")->pinned);
  EXPECT_EQ(model.FindTab("t4")->folder_id, "");
  // An account has a profile even without a proxy rule, so its removal queues it.
  EXPECT_EQ(model.pending_purge, (Strings{"acc"}));
  // The setting named the removed account; it falls back to "ask" instead of keeping a dead id.
  EXPECT_EQ(model.settings.external_open, "ask");
  EXPECT_FALSE(model.RemoveFolder("acc"));
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
}

TEST(WorkspaceFolderEdits, RemovedAccountInAGroupSendsPinnedTabsToTheRoot) {
  // Unpinned tabs go to the parent group; pinned ones may not live in a
  // group, so they go to the enclosing account, here none: the space root.
  for (const bool whole_tree : {false, true}) {
    SCOPED_TRACE(whole_tree ? "RemoveFolderTree" : "RemoveFolder");
    Workspace model = MakeWorkspace({MakeSpace("s1")}, {MakeGroup("top", "s1"), MakeAccount("acc", "s1", "top")},
                                    {MakeTab("pinned", "s1", "acc", true), MakeTab("loose", "s1", "acc")});
    // acc has no subfolders, so both calls must give the same result; removing the tree does not
    // close the tabs in it either.
    EXPECT_TRUE(whole_tree ? model.RemoveFolderTree("acc") : model.RemoveFolder("acc"));
    EXPECT_EQ(model.FindTab("pinned")->folder_id, "");
    EXPECT_EQ(model.FindTab("loose")->folder_id, "top");
    EXPECT_EQ(model.pending_purge, (Strings{"acc"}));
    EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
  }
}

TEST(WorkspaceFolderEdits, RemoveFolderTree) {
  Workspace model = MakeWorkspace(
      {MakeSpace("s1")},
      {MakeAccount("acc", "s1"), MakeGroup("px", "s1", "acc", "n1"), MakeGroup("plain", "s1", "acc"),
       MakeGroup("other", "s1")},
      {MakeTab("t1", "s1", "px"), MakeTab("t2", "s1", "acc", true), MakeTab("t3", "s1", "other")});
  model.RememberClosedTab({"s1", "https://a.test/", "px"});
  model.settings.site_sessions = {{"a.test", "acc"}};

  EXPECT_TRUE(model.RemoveFolderTree("acc"));
  EXPECT_EQ(Ids(model.folders), (Strings{"other"}));
  // px has a profile because of its rule and is queued along with the account. "plain" has none
  // and is missing from the list, although it was removed too.
  EXPECT_EQ(model.pending_purge, (Strings{"acc", "px"}));
  EXPECT_EQ(model.FindTab("t1")->folder_id, "");
  EXPECT_EQ(model.FindTab("t2")->folder_id, "");
  EXPECT_EQ(model.FindTab("t3")->folder_id, "other");
  EXPECT_TRUE(model.ClosedTabs().empty());
  // A site that was tied to the removed account loses its entry, so no session setting refers to a
  // folder that is gone.
  EXPECT_TRUE(model.settings.site_sessions.empty());
  EXPECT_FALSE(model.RemoveFolderTree("acc"));
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
}

TEST(WorkspaceFolderEdits, MoveFolderIntoAnotherSpaceTakesItsSubtreeAndTabs) {
  Workspace model = Tree();
  model.tabs = {MakeTab("t1", "s1", "b", true), MakeTab("t2", "s1", "b1"), MakeTab("t3", "s1")};
  ASSERT_TRUE(model.SetActiveTab("t2"));
  // t2 is made active first and t1 last. Both lie in the subtree that moves, so s1 loses its
  // active tab as well as the one used before it.
  ASSERT_TRUE(model.SetActiveTab("t1"));  // t1 is active in s1 now

  // No parent is given, and the folder lands at the top level of the new space.
  EXPECT_TRUE(model.MoveFolder("b", "s2", "", std::nullopt));
  // b now stands at the end of the list, after its own child b1; the order check below shows that
  // the tree walk still puts b first.
  EXPECT_EQ(model.folders.back().id, "b");
  EXPECT_EQ(model.FindFolder("b")->parent_id, "");
  EXPECT_EQ(model.FindFolder("b")->space_id, "s2");
  EXPECT_EQ(model.FindFolder("b1")->space_id, "s2");
  EXPECT_EQ(model.FindFolder("b1")->parent_id, "b");
  EXPECT_EQ(model.FindTab("t1")->space_id, "s2");
  EXPECT_TRUE(model.FindTab("t1")->pinned);
  EXPECT_EQ(model.FindTab("t2")->space_id, "s2");
  EXPECT_EQ(model.FindTab("t3")->space_id, "s1");
  // The active tab has left with its folder. The space must not go on pointing to it, and t3 is
  // not chosen in its place.
  EXPECT_EQ(model.FindSpace("s1")->active_tab_id, "");
  EXPECT_EQ(Ids(model.FoldersInOrder("s2")), (Strings{"d", "b", "b1"}));
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
}

TEST(WorkspaceFolderEdits, MoveFolderWithinItsSpace) {
  struct Row {
    const char* what;
    const char* folder;
    const char* space;
    const char* before;
    // Three cases: no value leaves the parent to be worked out, an empty string asks for the top
    // level, and an id names the new parent.
    std::optional<std::string> parent;
    bool moved;
    Strings order_after;  // FoldersInOrder of s1
  };
  // An empty space means the folder's own. Without a target the folder goes behind its siblings:
  // a1 lands after a2 but stays under a. A target brings its own parent along, so naming a1 as
  // target together with the top level contradicts itself and is refused.
  const Row rows[] = {
      {"no parent, no before: keeps its parent, goes to the end", "a1", "", "", std::nullopt, true,
       {"a", "a2", "a1", "b", "b1", "c"}},
      {"before a sibling takes the sibling's parent", "c", "", "a", std::nullopt, true,
       {"c", "a", "a1", "a2", "b", "b1"}},
      {"explicit empty parent lifts to the top", "b1", "s1", "", std::string(), true,
       {"a", "a1", "a2", "b", "c", "b1"}},
      {"into an account", "c", "", "", std::string("b"), true, {"a", "a1", "a2", "b", "b1", "c"}},
      {"before a folder of another parent", "c", "", "a1", std::string(""), false, {}},
      {"before itself", "c", "", "c", std::nullopt, false, {}},
      {"before a folder of another space", "c", "", "d", std::nullopt, false, {}},
      {"into a space that does not exist", "c", "s9", "", std::nullopt, false, {}},
      {"under a parent of another space", "c", "", "", std::string("d"), false, {}},
      {"an account into an account", "a2", "", "", std::string("b"), false, {}},
      {"too deep", "a", "", "", std::string("c"), false, {}},
      {"unknown folder", "zz", "", "", std::nullopt, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Workspace model = Tree();
    // Copies only the document part of the model, the part that is compared again after a refused
    // move.
    const WorkspaceDocument before = model;
    EXPECT_EQ(model.MoveFolder(row.folder, row.space, row.before, row.parent), row.moved);
    if (row.moved) {
      EXPECT_EQ(Ids(model.FoldersInOrder("s1")), row.order_after);
    } else {
      // A refused move must leave the document exactly as it was, so all checks have to come
      // before the first change.
      EXPECT_EQ(static_cast<const WorkspaceDocument&>(model), before);
    }
    EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
  }
}

}  // namespace
}  // namespace quorl
