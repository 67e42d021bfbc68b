/*
 * Exercises the model's operations on spaces: adding, updating, removing, reordering and
 * activating. Each test builds a small model through MakeWorkspace, changes it through the public
 * methods and then reads the model's lists directly. Bad values are replaced or ignored, while an
 * unknown id or a forbidden change is reported through the return value. Removal reaches furthest,
 * as it also has to clear whatever else in the model refers to the space.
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

TEST(WorkspaceSpaces, AddSpaceFillsDefaults) {
  Workspace model = MakeWorkspace({MakeSpace("s1")});
  // A blank name gets a placeholder that differs from the one used when a damaged file is loaded.
  // The call returns the new space's id and doesn't activate it.
  const std::string blank = model.AddSpace(" \t", "#abcdef", "  i:star ", " inherit ");
  const Space* space = model.FindSpace(blank);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->name, "New workspace");
  EXPECT_EQ(space->color, "#abcdef");  // letter case kept
  EXPECT_EQ(space->icon, "i:star");
  EXPECT_EQ(space->proxy, "");
  EXPECT_EQ(model.active_space_id, "s1");

  // Two spaces exist at this point, so seven more make nine. That is one past the eight palette
  // colours, which makes the next pick wrap around to entry 1.
  for (int i = 0; i < 7; ++i) model.AddSpace(" Name ", "", "", "");
  ASSERT_EQ(model.spaces.size(), 9u);
  // Names are trimmed when added, whereas loading a file keeps their padding.
  EXPECT_EQ(model.spaces.back().name, "Name");
  EXPECT_EQ(model.FindSpace(model.AddSpace("", "bad", "", ""))->color, "#F08A5D");  // 9 mod 8
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
}

TEST(WorkspaceSpaces, UpdateSpaceIgnoresUnusableValues) {
  Workspace model = MakeWorkspace({MakeSpace("s1", "n1")});
  // An absent value means "leave as is", and an unusable one is treated the same way. The result
  // is still true, because it reports that the space was found, not that something changed.
  EXPECT_TRUE(model.UpdateSpace("s1", {std::string("  "), std::string("#12"), std::nullopt, std::nullopt}));
  EXPECT_EQ(model.spaces[0], MakeSpace("s1", "n1"));
  // Here "inherit" is a real change: it clears the rule n1.
  EXPECT_TRUE(model.UpdateSpace("s1", {std::string(" New "), std::string("#00ff00"), std::string(" i:a "),
                                       std::string("inherit")}));
  EXPECT_EQ(model.spaces[0], (Space{"s1", "New", "#00ff00", "i:a", "", ""}));
  EXPECT_FALSE(model.UpdateSpace("nope", {std::string("x"), {}, {}, {}}));
}

TEST(WorkspaceSpaces, RemoveSpaceChoosesTheNextActiveSpace) {
  struct Row {
    const char* active;
    const char* removed;
    const char* active_after;
  };
  // The outcome follows the index of the removed space, limited to the new end: removing index 2
  // of three leaves index 1 as the last, so s2 becomes active.
  const Row rows[] = {
      {"s3", "s3", "s2"},  // the last: the space now at the end
      {"s1", "s1", "s2"},  // the first: the one that moved into its place
      {"s1", "s2", "s1"},  // not active: unchanged
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.removed);
    Workspace model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2"), MakeSpace("s3")});
    ASSERT_TRUE(model.SetActiveSpace(row.active));
    // These spaces hold no tabs, so success is an empty list; a refusal is no list at all.
    ASSERT_TRUE(model.RemoveSpace(row.removed).has_value());
    EXPECT_EQ(model.active_space_id, row.active_after);
  }
}

TEST(WorkspaceSpaces, RemoveSpaceTakesItsContentAndQueuesItsProfiles) {
  Workspace model = MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2")},
      {MakeGroup("g", "s1"), MakeAccount("acc", "s1"), MakeGroup("px", "s1", "", "n1"),
       MakeAccount("other", "s2")},
      {MakeTab("t1", "s1"), MakeTab("t2", "s2"), MakeTab("t3", "s1", "acc")});
  model.AddBookmark("https://a.test/", "A", "", 0);
  model.settings.external_open = "acc";
  model.settings.site_sessions = {{"a.test", "s1"}, {"b.test", "other"}};
  model.RememberClosedTab({"s1", "https://x.test/", ""});
  model.RememberClosedTab({"s2", "https://y.test/", ""});

  const std::optional<Strings> removed = model.RemoveSpace("s1");
  ASSERT_TRUE(removed.has_value());
  // The result lists the removed tabs in model order, including t3, which sat inside an account.
  EXPECT_EQ(*removed, (Strings{"t1", "t3"}));
  EXPECT_EQ(Ids(model.tabs), (Strings{"t2"}));
  EXPECT_EQ(Ids(model.folders), (Strings{"other"}));
  // Folder profiles come first in list order, then the space itself. The plain group g is absent
  // because it had no profile.
  EXPECT_EQ(model.pending_purge, (Strings{"acc", "px", "s1"}));
  // Bookmarks belong to no space and survive.
  EXPECT_EQ(model.bookmarks.size(), 1u);
  EXPECT_EQ(model.ClosedTabs().size(), 1u);
  // Both settings pointed at something that went away: the account acc and the space s1. Left in
  // place, they would name sessions that no longer exist.
  EXPECT_EQ(model.settings.external_open, "ask");
  EXPECT_EQ(model.settings.site_sessions, (std::map<std::string, std::string>{{"b.test", "other"}}));
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");

  // A model must keep at least one space, so the last can't be removed.
  EXPECT_FALSE(model.RemoveSpace("s2").has_value());  // the only space
  EXPECT_FALSE(model.RemoveSpace("s1").has_value());  // gone
  EXPECT_EQ(model.spaces.size(), 1u);
}

TEST(WorkspaceSpaces, MoveAndActivate) {
  Workspace model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2"), MakeSpace("s3")});
  // The second argument is the space to insert before. An unknown or empty one means the end, but
  // moving a space before itself is refused.
  EXPECT_TRUE(model.MoveSpace("s3", "s1"));
  EXPECT_EQ(Ids(model.spaces), (Strings{"s3", "s1", "s2"}));
  EXPECT_TRUE(model.MoveSpace("s3", "nothing"));
  EXPECT_EQ(Ids(model.spaces), (Strings{"s1", "s2", "s3"}));
  EXPECT_TRUE(model.MoveSpace("s1", ""));
  EXPECT_EQ(Ids(model.spaces), (Strings{"s2", "s3", "s1"}));
  EXPECT_FALSE(model.MoveSpace("s1", "s1"));
  EXPECT_FALSE(model.MoveSpace("nope", "s1"));

  EXPECT_TRUE(model.SetActiveSpace("s3"));
  EXPECT_EQ(model.ActiveSpace()->id, "s3");
  EXPECT_FALSE(model.SetActiveSpace("nope"));
  EXPECT_EQ(model.active_space_id, "s3");
  // The index is the current number of spaces, counted from zero.
  EXPECT_EQ(model.NextSpaceColor(), "#E36397");  // entry 3 for 3 spaces
}

}  // namespace
}  // namespace quorl
