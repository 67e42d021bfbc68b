/*
 * Feeds damaged or borderline workspaces to the Workspace constructor and checks the repaired
 * model. Input arrives by two paths: JSON text goes through FromJson, while hand-built records go
 * through MakeWorkspace or a WorkspaceDocument straight into the model. Repair either drops a
 * record, clears a bad reference or puts a default in its place, and the tests pin down which of
 * these applies to which defect. Several expectations depend on the order of records in a list,
 * because the first holder of an id wins and parent loops are cut at the first folder met.
 */
#include <gtest/gtest.h>

#include "browser/file_util.h"
#include "browser/text_util.h"
#include "browser/workspace_invariants.h"
#include "browser/workspace_model.h"
#include "browser/workspace_store.h"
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

// Runs text through both stages, parsing and then the normalising constructor, and checks the
// invariants on the result. A parse failure is recorded but doesn't stop the test: an empty
// document takes its place, so the caller still gets a model, one with the default space.
Workspace FromJson(const std::string& text) {
  std::optional<WorkspaceDocument> document = WorkspaceFromJson(text);
  EXPECT_TRUE(document.has_value());
  Workspace model(document ? std::move(*document) : WorkspaceDocument());
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
  return model;
}

TEST(WorkspaceDefaults, RecordsAndDefaultModel) {
  // The order matters as well as the values: the default space takes entry 0, and new spaces pick
  // their colour by index into this list.
  EXPECT_EQ(SpacePalette(), (Strings{"#6E7BF2", "#F08A5D", "#3FB68B", "#E36397", "#9B7BEA",
                                     "#E2B33C", "#3AA8C9", "#7C8798"}));
  // A bare document may have no spaces; a model may not. The constructor adds the default space,
  // which is why the next model has one.
  EXPECT_TRUE(WorkspaceDocument().spaces.empty());

  const Workspace model;
  ASSERT_EQ(model.spaces.size(), 1u);
  const Space& space = model.spaces[0];
  EXPECT_TRUE(IsValidId(space.id));
  EXPECT_EQ(space.name, "Personal");
  EXPECT_EQ(space.color, "#6E7BF2");
  EXPECT_EQ(space.icon, "i:house");
  EXPECT_EQ(model.active_space_id, space.id);
  EXPECT_EQ(model.settings, Settings());
  EXPECT_NE(Workspace().spaces[0].id, space.id);  // a new id every time
}

TEST(WorkspaceValueNormalisers, ColourIconAndProxyRule) {
  EXPECT_TRUE(IsHexColor("#aB09fF"));
  // In turn: a digit short, a digit too many, no hash sign, a digit outside hex, a colour name and
  // the empty string.
  for (const char* bad : {"#12345", "#1234567", "123456", "#12345g", "red", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsHexColor(bad));
  }
  // Surrounding whitespace is removed before the length is judged. 16 bytes is the longest icon
  // kept, and a longer one becomes empty instead of being cut.
  EXPECT_EQ(NormalizeIcon("  i:star \r\n"), "i:star");
  EXPECT_EQ(NormalizeIcon(std::string(16, 'x')), std::string(16, 'x'));
  EXPECT_EQ(NormalizeIcon(std::string(17, 'x')), "");
  // The word "inherit" is stored as the empty rule, so the rest of the model has one form to test
  // for "no rule of its own".
  EXPECT_EQ(NormalizeProxyRule(" inherit "), "");
  EXPECT_EQ(NormalizeProxyRule("\tauto:sub:x "), "auto:sub:x");
  // 64 bytes is the longest rule kept; at 65 the whole rule is dropped, since a shortened one
  // would name something else.
  EXPECT_EQ(NormalizeProxyRule(std::string(64, 'n')), std::string(64, 'n'));
  EXPECT_EQ(NormalizeProxyRule(std::string(65, 'n')), "");
}

TEST(WorkspaceNormalize, SpacesWithoutUsableIdsGiveTheDefaultSpace) {
  // An upper-case letter, an empty string and a dot each make an id unusable, so no space
  // survives. The folder and the tab go with their owner; they aren't moved into the default space
  // that is then created.
  const Workspace model = FromJson(R"({"version": 5,
    "spaces": [{"id": "Upper"}, {"id": ""}, {"id": "a.b"}],
    "folders": [{"id": "f", "space_id": "Upper"}], "tabs": [{"id": "t", "space_id": "Upper"}],
    "active_space_id": "Upper"})");
  ASSERT_EQ(model.spaces.size(), 1u);
  EXPECT_EQ(model.spaces[0].name, "Personal");
  EXPECT_EQ(model.active_space_id, model.spaces[0].id);
  EXPECT_TRUE(model.folders.empty());
  EXPECT_TRUE(model.tabs.empty());
}

TEST(WorkspaceNormalize, SpaceRecordsAreRepaired) {
  // The first s1 wins over the second. A missing active space, here "zz", falls back to the first
  // space in the list.
  const Workspace model = FromJson(R"({"version": 5, "active_space_id": "zz", "spaces": [
    {"id": "s1", "name": " \t ", "color": "#12345", "icon": "  i:star  ", "proxy": " inherit "},
    {"id": "s1", "name": "Second with the same id"},
    {"id": "s2", "name": "  Padded  ", "color": "blue", "icon": "an-icon-of-17-byt", "proxy": " n1 "}],
    "folders": [{"id": "f", "space_id": "s1"}]})");
  ASSERT_EQ(Ids(model.spaces), (Strings{"s1", "s2"}));
  // The name was only whitespace, so it gets the placeholder. The five-digit colour falls back to
  // palette entry 0.
  EXPECT_EQ(model.spaces[0], (Space{"s1", "Untitled workspace", "#6E7BF2", "i:star", "", ""}));
  // Blankness is judged on the trimmed name, but a usable name is stored with its padding. The
  // fallback colour is entry 0 here too, although this is the second space, and the 17-byte icon
  // is one byte over the limit.
  EXPECT_EQ(model.spaces[1], (Space{"s2", "  Padded  ", "#6E7BF2", "", "", "n1"}));
  EXPECT_EQ(Ids(model.folders), (Strings{"f"}));  // the surviving s1 keeps its folders
  EXPECT_EQ(model.active_space_id, "s1");
}

TEST(WorkspaceNormalize, FolderIdsOwnersAndColours) {
  Folder bad_colour = MakeGroup("g", "s1");
  bad_colour.color = "#zzzzzz";
  Folder account_bad_colour = MakeAccount("a", "s1");
  account_bad_colour.color = "red";
  Folder kept = MakeAccount("k", "s1", "", "inherit");
  kept.color = "#abcdef";
  // Folder ids share one namespace with space ids, because both can name a session. An id counts
  // as taken even if its folder is then dropped: the first "dup" has no owner, yet it still blocks
  // the second, which would have been valid.
  const Workspace model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")},
                                        {MakeGroup("s2", "s1"),   // the id of a space
                                         MakeGroup("dup", "gone"),  // owner missing
                                         MakeGroup("dup", "s1"),    // id taken by the dropped one
                                         MakeGroup("Bad", "s1"), bad_colour, account_bad_colour, kept});
  EXPECT_EQ(Ids(model.folders), (Strings{"g", "a", "k"}));
  // A group may go without a colour, so a bad one is just cleared. An account gets a palette
  // colour instead.
  EXPECT_EQ(model.FindFolder("g")->color, "");
  EXPECT_EQ(model.FindFolder("a")->color, "#E36397");
  EXPECT_EQ(model.FindFolder("k")->color, "#abcdef");
  EXPECT_EQ(model.FindFolder("k")->proxy, "");
}

// Folders may nest two levels deep, and an account may sit in a group but not below another
// account. A folder that breaks this loses its parent and stays in the list.
TEST(WorkspaceNormalize, BrokenTreesBecomeShallowAndLoopFree) {
  struct Row {
    const char* what;
    std::vector<Folder> folders;
    Strings parents;  // expected parent per folder, in list order
  };
  // The two-folder loop shows the order: a is visited first, and its chain a, b, a returns to
  // itself, so a loses its parent. When b is visited its chain is b, a, which ends at the root
  // with depth 2, so b keeps its parent.
  const Row rows[] = {
      {"missing, self and foreign parents",
       {MakeGroup("a", "s1", "nobody"), MakeGroup("b", "s1", "b"), MakeGroup("x", "s2"),
        MakeGroup("c", "s1", "x")},
       {"", "", "", ""}},
      {"two-folder loop: the first met becomes top-level",
       {MakeGroup("a", "s1", "b"), MakeGroup("b", "s1", "a")},
       {"", "a"}},
      {"three-folder loop: b is cut first, then c hangs too deep under a under b",
       {MakeGroup("b", "s1", "c"), MakeGroup("a", "s1", "b"), MakeGroup("c", "s1", "a")},
       {"", "b", ""}},
      {"depth three: the deepest becomes top-level with its subtree",
       {MakeGroup("a", "s1"), MakeGroup("b", "s1", "a"), MakeGroup("c", "s1", "b")},
       {"", "a", ""}},
      {"account directly in an account",
       {MakeAccount("a", "s1"), MakeAccount("b", "s1", "a")},
       {"", ""}},
      {"account in a group: allowed",
       {MakeGroup("g", "s1"), MakeAccount("a", "s1", "g")},
       {"", "g"}},
      {"account under a group inside an account (depth 3)",
       {MakeAccount("a", "s1"), MakeGroup("g", "s1", "a"), MakeAccount("b", "s1", "g")},
       {"", "a", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Workspace model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, row.folders);
    EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
    // Comparing whole lists also proves that no folder was dropped or reordered, as either would
    // shift the entries.
    Strings parents;
    for (const Folder& folder : model.folders) parents.push_back(folder.parent_id);
    EXPECT_EQ(parents, row.parents);
  }
}

TEST(WorkspaceNormalize, TabsAndActiveTabs) {
  Space s1 = MakeSpace("s1");
  // This tab exists but belongs to s2, so it can't be the active tab of s1.
  s1.active_tab_id = "t-other";
  Space s2 = MakeSpace("s2");
  s2.active_tab_id = "missing";
  Space s3 = MakeSpace("s3");
  s3.active_tab_id = "t-ok";
  // Nine tabs go in and six come out. The second "t-in-acc-group" repeats an id, "t-no-space" has
  // no owner and "BAD" isn't a valid id. A bad folder reference alone never costs a tab here.
  const Workspace model = MakeWorkspace(
      {s1, s2, s3},
      {MakeAccount("acc", "s1"), MakeGroup("g", "s1", "acc"), MakeGroup("top", "s1")},
      {MakeTab("t-in-acc-group", "s1", "g", true), MakeTab("t-in-top-group", "s1", "top", true),
       MakeTab("t-loose-in-group", "s1", "g"), MakeTab("t-foreign-folder", "s2", "top"),
       MakeTab("t-in-acc-group", "s1"), MakeTab("t-no-space", "nowhere"), MakeTab("BAD", "s1"),
       MakeTab("t-other", "s2"), MakeTab("t-ok", "s3")});
  EXPECT_EQ(Ids(model.tabs), (Strings{"t-in-acc-group", "t-in-top-group", "t-loose-in-group",
                                      "t-foreign-folder", "t-other", "t-ok"}));
  EXPECT_EQ(model.tabs[0].folder_id, "acc");  // a pinned tab leaves the group for its account
  EXPECT_EQ(model.tabs[1].folder_id, "");      // ... or for the root
  EXPECT_EQ(model.tabs[2].folder_id, "g");
  EXPECT_EQ(model.tabs[3].folder_id, "");      // stays in its own space without the folder
  EXPECT_EQ(model.tabs[3].space_id, "s2");
  EXPECT_EQ(model.spaces[0].active_tab_id, "");
  EXPECT_EQ(model.spaces[1].active_tab_id, "");
  EXPECT_EQ(model.spaces[2].active_tab_id, "t-ok");
}

TEST(WorkspaceNormalize, Bookmarks) {
  WorkspaceDocument document;
  document.spaces = {MakeSpace("s1")};
  // The first b1 has no url and is dropped without claiming its id, so the second b1 survives and
  // the later one is the duplicate. Folders behave differently: there a dropped record keeps its
  // id taken.
  for (const auto& [id, url] : std::vector<std::pair<std::string, std::string>>{
           {"b1", ""}, {"b1", "https://a.test/"}, {"B2", "https://b.test/"}, {"b1", "https://c.test/"},
           {"b3", "https://a.test/"}}) {
    Bookmark bookmark;
    bookmark.id = id;
    bookmark.url = url;
    document.bookmarks.push_back(bookmark);
  }
  const Workspace model(std::move(document));
  ASSERT_EQ(model.bookmarks.size(), 2u);  // urls may repeat
  EXPECT_EQ(model.bookmarks[1].id, "b3");
  EXPECT_EQ(model.bookmarks[0].url, "https://a.test/");
}

TEST(WorkspaceNormalize, Settings) {
  // Each value here is just outside what is accepted, and an unusable one is replaced by its
  // default, not by the nearest legal value: a width of 179 becomes 240.
  const Workspace model = FromJson(R"({"version": 5, "spaces": [{"id": "s1"}],
    "folders": [{"id": "acc", "space_id": "s1", "isolated": true}, {"id": "grp", "space_id": "s1"}],
    "settings": {"ui_language": "en_us", "region": "de", "sidebar_width": 179, "appearance": "blue",
      "startup": "home", "external_open": "grp", "translate_to": "abcdefghijklm",
      "web_languages": ["-x", "en", "fr", "de", "it", "es", "pt", "nl", "sv", "da", "fi", "no", "pl", "en"],
      "site_sessions": {"a.test": "acc", "b.test": "grp", "c.test": "s1", "d.test": "gone"}}})");
  const Settings& s = model.settings;
  EXPECT_EQ(s.ui_language, "en-US");
  // A lower-case region is refused, not converted, unlike the language code above, which is
  // brought into standard form.
  EXPECT_EQ(s.region, "system");
  EXPECT_EQ(s.sidebar_width, 240);
  EXPECT_EQ(s.appearance, "system");
  EXPECT_EQ(s.startup, "restore");
  // "grp" is a plain group. Links from outside can be sent to an account, but not to a group
  // without a session.
  EXPECT_EQ(s.external_open, "ask");
  // The code has 13 letters; the 12-letter one further down is kept.
  EXPECT_EQ(s.translate_to, "zh-Hans");
  // "-x" is dropped without using up a place, then the list stops at ten entries.
  EXPECT_EQ(s.web_languages, (Strings{"en", "fr", "de", "it", "es", "pt", "nl", "sv", "da", "fi"}));
  // Spaces and accounts have sessions of their own, so only hosts bound to one of those stay.
  EXPECT_EQ(s.site_sessions,
            (std::map<std::string, std::string>{{"a.test", "acc"}, {"c.test", "s1"}}));

  // The counterpart: these values lie on the accepted side and must pass through unchanged.
  const Workspace kept = FromJson(R"({"version": 5, "spaces": [{"id": "s1"}],
    "folders": [{"id": "acc", "space_id": "s1", "isolated": true}],
    "settings": {"region": "DE",
      "sidebar_width": 480, "appearance": "dark", "startup": "newtab", "external_open": "acc",
      "translate_to": "abcdefghijkl"}})");
  EXPECT_EQ(kept.settings.region, "DE");
  EXPECT_EQ(kept.settings.sidebar_width, 480);
  EXPECT_EQ(kept.settings.appearance, "dark");
  EXPECT_EQ(kept.settings.startup, "newtab");
  EXPECT_EQ(kept.settings.external_open, "acc");
  EXPECT_EQ(kept.settings.translate_to, "abcdefghijkl");
}

TEST(WorkspaceNormalize, LiveProfilesAreTakenOffThePurgeList) {
  // Files written before purge entries were taken back may list a group that
  // has its own rule again; purging it would wipe a profile in use.
  const Workspace model = FromJson(R"({"version": 5, "spaces": [{"id": "s1"}],
    "folders": [{"id": "acc", "space_id": "s1", "isolated": true},
                {"id": "proxied", "space_id": "s1", "proxy": "n1"}, {"id": "plain", "space_id": "s1"}],
    "pending_purge": ["gone", "s1", "acc", "proxied", "plain", "gone", ""]})");
  // Three live ids are removed: the space, the account and the group with a rule. "plain" stays,
  // since a group without a rule has no profile of its own. Duplicates and the empty entry are
  // left alone.
  EXPECT_EQ(model.pending_purge, (Strings{"gone", "plain", "gone", ""}));
}

TEST(WorkspaceNormalize, BrokenCorpusFileEndsSound) {
  // One file with many defects at once, also used as a fuzzing seed.
  const std::string path = std::string(OMBRIX_SOURCE_DIR) + "/fuzz/corpus/workspace/v5_broken_tree.json";
  const std::optional<std::string> text = ReadFile(path);
  // Stops here if the file can't be read, since the next line dereferences the text.
  ASSERT_TRUE(text.has_value());
  const Workspace model = FromJson(*text);
  // Saving, loading and normalising again must give the same text, so one pass of repair is
  // enough.
  EXPECT_EQ(WorkspaceToJson(Workspace(*WorkspaceFromJson(WorkspaceToJson(model)))),
            WorkspaceToJson(model));
}

}  // namespace
}  // namespace quorl
