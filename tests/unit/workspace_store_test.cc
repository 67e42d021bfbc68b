/*
 * Checks how a workspace is written to JSON text and read back, including old layouts and damaged
 * input. The writer is compared with the JSON library's own output, and the streaming reader with
 * a second reader that works on a parsed tree, so a change to one side has to be matched on the
 * other. Reading only parses, migrates and coerces types; references between records are repaired
 * later, when a Workspace is built from the document. Text that isn't a usable workspace gives no
 * document at all, which keeps it apart from a valid but empty one.
 */
#include "browser/workspace_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "browser/workspace_invariants.h"
#include "browser/workspace_model.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::Ids;

// Returns the document as read, before any normalising, so tests can see what the reader alone
// did. If reading fails, the text is logged and an empty document lets the test go on.
WorkspaceDocument Read(const std::string& text) {
  std::optional<WorkspaceDocument> document = WorkspaceFromJson(text);
  EXPECT_TRUE(document.has_value()) << text;
  return document.value_or(WorkspaceDocument());
}

// A model with every member away from its default.
WorkspaceDocument RichDocument() {
  // The references must stay consistent: t2 is in s1 and its group g1 is in the account a1, while
  // the pinned t1 sits directly in that account. RoundTripIsAFixedPoint relies on normalising
  // changing nothing here, so a new member needs a value that is legal as well as unusual.
  WorkspaceDocument d;
  d.spaces = {{"s1", "Work", "#aBcDeF", "i:house", "t2", "auto"}, {"s2", "Home", "#123456", "", "", ""}};
  d.folders = {{"a1", "s1", "Acct", true, true, "#E36397", "", "node1"},
               {"g1", "s1", "Group", false, false, "", "a1", ""}};
  d.tabs = {{"t1", "s1", "a1", "https://a.test/", "A", "https://a.test/f.ico", true},
            {"t2", "s1", "g1", "https://b.test/é", "B \xe2\x80\x94", "", false}};
  d.bookmarks = {{"b1", "https://c.test/", "C", "", 1700000000}};
  d.active_space_id = "s1";
  Settings& s = d.settings;
  s.ui_language = "de-DE";
  s.region = "AT";
  s.web_languages = {"de", "en"};
  s.appearance = "dark";
  s.theme = "mist";
  s.space_tint = false;
  s.wallpaper = "none";
  s.search_engine = "custom";
  // The %s is required: without it the reader drops the address and falls back from the custom
  // engine.
  s.custom_search_url = "https://find.test/?q=%s";
  s.startup = "newtab";
  s.sidebar_width = 300;
  s.sidebar_visible = false;
  s.show_shortcuts = false;
  s.ask_download = true;
  s.web_dark = "off";
  s.web_dark_exceptions = {"x.test"};
  s.onboarded = true;
  s.onboarding_version = 3;
  // This has to be an account, and the host below has to map to a space or an account, or
  // normalising would reset them.
  s.external_open = "a1";
  s.site_sessions = {{"a.test", "s2"}};
  // An empty list is an override in its own right and must survive saving; it isn't the same as
  // having no entry.
  s.shortcuts = {{"print", {}}, {"tab.pin", {"Ctrl+P"}}};
  s.translate_to = "en";
  s.translate_offer = false;
  s.translate_always = {"fr"};
  s.auto_update_check = false;
  // Neither id is in use in this document; a live one would be taken off the list.
  d.pending_purge = {"gone1", "gone2"};
  return d;
}

TEST(WorkspaceStore, WriterListsEveryMemberSortedWithIndentTwo) {
  const std::string text = WorkspaceToJson(WorkspaceDocument());
  const std::vector<std::string> root_keys = {"\"active_space_id\"", "\"bookmarks\"", "\"folders\"",
                                              "\"pending_purge\"",   "\"settings\"",  "\"spaces\"",
                                              "\"tabs\"",            "\"version\": 5"};
  size_t at = 0;
  for (const std::string& key : root_keys) {
    SCOPED_TRACE(key);
    // Each search starts at the previous hit, which proves the order. The line break with exactly
    // two spaces before the quote matches root members only, as nested ones are indented further.
    const size_t found = text.find("\n  " + key, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  const json parsed = json::parse(text);
  // The count has to grow with each new setting, which catches one that the writer forgot.
  EXPECT_EQ(parsed["settings"].size(), 25u);
  // Empty maps must come out as {} and not as null or a list.
  EXPECT_TRUE(parsed["settings"]["shortcuts"].is_object());
  EXPECT_TRUE(parsed["settings"]["site_sessions"].is_object());
  EXPECT_EQ(parsed["settings"]["sidebar_width"], 240);
}

TEST(WorkspaceStore, WriterKeepsNonAsciiAndReplacesInvalidUtf8) {
  WorkspaceDocument d = RichDocument();
  // 0xFF and 0xFE can't occur in UTF-8. Each bad byte becomes its own replacement character, so
  // two of them are expected, while the é before them stays as raw bytes.
  d.spaces[0].name = "Caf\xc3\xa9 \xff\xfe end";
  const std::string text = WorkspaceToJson(d);
  EXPECT_NE(text.find("\"Caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  // The reader refuses invalid UTF-8, so without the replacement one bad name would make the saved
  // file unreadable.
  EXPECT_TRUE(WorkspaceFromJson(text).has_value());
}

TEST(WorkspaceStore, WriterPrintsWhatTheJsonLibraryPrints) {
  // The writer prints the layout itself; the library's own pretty form of the
  // same tree must be byte for byte the same text.
  WorkspaceDocument empty;
  WorkspaceDocument escapes = RichDocument();
  // The NUL is added as a one-character string because a C string literal would end there and lose
  // the rest.
  escapes.spaces[1].name = "quote \" backslash \\ tab \t nl \n nul " + std::string(1, '\0') + " del \x7f";
  // Three ways to break a sequence: a lead byte followed by a plain character, a four-byte
  // sequence one byte short before a space, and a three-byte one cut off by the end of the string.
  escapes.tabs[0].title = "bad \xc3\x28 \xf0\x9f\x98 end \xe2\x82";
  // Keys take the same escaping and replacement as values, so they carry bad bytes and quotes too.
  escapes.settings.site_sessions = {{"h\xffst", "s2"}, {"\"q\"", "s1"}};
  escapes.settings.shortcuts = {{"tab.pin", {}}, {"\xe2\x82", {"Ctrl+P", "\x01"}}};
  for (const WorkspaceDocument* document : {&empty, &escapes}) {
    const std::string text = WorkspaceToJson(*document);
    const std::optional<json> tree = ParseJson(text);
    ASSERT_TRUE(tree.has_value()) << text;
    // The writer ends its text with a line break, which the library's dump lacks.
    EXPECT_EQ(JsonDump(*tree, 2) + "\n", text);
  }
}

TEST(WorkspaceStore, StreamingAndTreeReadersAgree) {
  // The rows concentrate on what a streaming reader can easily get wrong: repeated keys, a version
  // that comes after the data it governs, nested values to be skipped, and numbers out of range.
  const char* const rows[] = {
      R"({"version": 5, "tabs": [{"id": "a", "id": 7}, {"id": "b", "url": "u", "url": {"x": [1]}}]})",
      R"({"version": 5, "tabs": 5, "tabs": [{"id": "a"}]})",
      R"({"version": 5, "tabs": {"id": "a"}, "tabs": [[1, [2]], "x", null, {"pinned": true}]})",
      R"({"folders": [{"id": "f", "parent_id": "p"}], "version": 4, "version": 5})",
      R"({"folders": [{"id": "f", "parent_id": "p"}], "version": 3})",
      R"({"version": 5.7, "folders": [{"id": "f", "parent_id": "p", "isolated": 1}]})",
      R"({"accounts": [{"id": "a"}], "tabs": [{"id": "t", "account_id": "a"}], "active_tab_id": "t"})",
      R"({"version": 5, "bookmarks": [{"added_at": 1e300}, {"added_at": -5.5}, {"added_at": 18446744073709551615}]})",
      R"({"version": 5, "settings": {"theme": "a", "theme": "b", "shortcuts": {"find": ["F3"], "find": []}},
          "settings": {"theme": "c", "nested": {"deep": [[{}]]}}, "pending_purge": ["x", ["y"], {"z": 1}, "w"]})",
      R"({"version": 5, "active_space_id": ["s"], "unknown": {"spaces": [{"id": "no"}]}})",
      R"({"version": [5], "spaces": [{"id": "s"}]})",
      "{}",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    const std::optional<WorkspaceDocument> streamed = WorkspaceFromJson(text);
    const std::optional<WorkspaceDocument> tree = WorkspaceFromJsonTree(text);
    ASSERT_TRUE(streamed.has_value());
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(*streamed, *tree);
  }
  // Agreement alone would also hold if both readers were wrong in the same way, so some rows are
  // checked against fixed results.
  const WorkspaceDocument d = *WorkspaceFromJson(rows[0]);
  ASSERT_EQ(d.tabs.size(), 2u);
  EXPECT_EQ(d.tabs[0].id, "");  // the last of a repeated key counts, even of the wrong type
  EXPECT_EQ(d.tabs[1].url, "");
  // The number under the first "tabs" is replaced by the later list, so it doesn't make the file
  // unusable.
  EXPECT_EQ(WorkspaceFromJson(rows[1])->tabs.size(), 1u);
  // The second "tabs" has four elements, and those that aren't objects still count as empty
  // records.
  EXPECT_EQ(WorkspaceFromJson(rows[2])->tabs.size(), 4u);
  // The version is 4 and then 5, both after the folders. The last one counts, so whether to keep
  // parents can't be settled until the whole object has been read.
  EXPECT_EQ(WorkspaceFromJson(rows[3])->folders[0].parent_id, "p");
  EXPECT_EQ(WorkspaceFromJson(rows[4])->folders[0].parent_id, "");
}

TEST(WorkspaceStore, RoundTripIsAFixedPoint) {
  const Workspace model(RichDocument());
  ASSERT_EQ(FindWorkspaceInvariantViolation(model), "");
  // Only the document part of the model is compared, which is the part that is saved.
  const WorkspaceDocument& saved = model;
  EXPECT_EQ(saved, RichDocument());  // the rich document is already normal

  const std::string text = WorkspaceToJson(model);
  const WorkspaceDocument read = Read(text);
  EXPECT_EQ(read, saved);
  // The constructor gets a copy, so the document read above stays intact.
  EXPECT_EQ(WorkspaceToJson(Workspace(WorkspaceDocument(read))), text);
}

TEST(WorkspaceStore, TextThatIsNotAnObjectGivesNoDocument) {
  // Parsing is strict: trailing commas and comments are refused, and so is valid JSON whose root
  // isn't an object.
  const char* const rows[] = {
      "",
      "not json",
      "{\"a\": 1,}",
      "{\"a\": 1} // comment",
      "/* c */ {}",
      "[]",
      "\"text\"",
      "5",
      "true",
      "null",
      "{\"a\": \"\xff\"}",  // invalid UTF-8 inside the text
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(WorkspaceFromJson(text).has_value());
    EXPECT_FALSE(WorkspaceFromJsonTree(text).has_value());
  }
  // An empty object is accepted, which shows that the rows above fail for their form and not for
  // lack of content.
  EXPECT_TRUE(WorkspaceFromJson("{}").has_value());
}

// A list or object of the root holding something else is not a workspace
// with none of it: both readers refuse it, so it is kept, not saved over.
TEST(WorkspaceStore, ListsOrSettingsOfAnotherTypeGiveNoDocument) {
  // This strictness covers the lists and the settings object. A scalar such as active_space_id
  // with the wrong type just reads as its default.
  const char* const rows[] = {
      R"({"version": 5, "spaces": "a string"})",
      R"({"version": 5, "spaces": {"id": "s", "name": "Work"}})",
      R"({"version": 5, "folders": 3})",
      R"({"version": 5, "tabs": [{"id": "a"}], "tabs": 5})",  // the last of a repeated member counts
      R"({"version": 5, "bookmarks": true})",
      R"({"version": 5, "pending_purge": "x"})",
      R"({"version": 5, "settings": ["dark"]})",
      R"({"version": 2, "settings": "plain"})",
      R"({"accounts": {"id": "a"}, "tabs": [{"id": "t"}]})",  // the first layout
      R"({"tabs": "t"})",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(WorkspaceFromJson(text).has_value());
    EXPECT_FALSE(WorkspaceFromJsonTree(text).has_value());
  }
  // null holds nothing to lose; a later layout has no "accounts".
  for (const char* text : {R"({"version": 5, "spaces": null, "settings": null})",
                           R"({"version": 5, "accounts": "left from an old layout"})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(WorkspaceFromJson(text).has_value());
    EXPECT_TRUE(WorkspaceFromJsonTree(text).has_value());
  }
}

TEST(WorkspaceStore, EveryTruncatedFileGivesNoDocument) {
  const std::string text = WorkspaceToJson(RichDocument());
  // The last brace closes the root object. Only a line break follows it, and losing that would
  // leave a complete document.
  const size_t object_end = text.rfind('}');
  // Starts at 0, so the empty text is included. Because no prefix is taken for a shorter
  // workspace, an interrupted write can't pass as a valid one.
  for (size_t n = 0; n < object_end; ++n) {
    EXPECT_FALSE(WorkspaceFromJson(text.substr(0, n)).has_value()) << n;
  }
}

TEST(WorkspaceStore, WrongTypesReadAsDefaults) {
  // Inside a valid root, a wrong type costs just the value concerned: the member takes its
  // default, and the rest of the record is still read.
  const WorkspaceDocument d = Read(R"({"version": 5,
    "spaces": [7, {"id": 5, "name": "N", "color": true}],
    "folders": null,
    "tabs": [{"id": "t", "pinned": "yes", "url": null}],
    "bookmarks": [{"id": "b", "url": "u", "added_at": -12.9}, {"id": "c", "url": "u", "added_at": 1e300},
                  {"id": "d", "url": "u", "added_at": 18446744073709551615}, {"id": "e", "added_at": "5"}],
    "active_space_id": 3,
    "settings": {"sidebar_width": 300.7, "onboarding_version": "2", "space_tint": 0, "theme": null,
                 "web_languages": ["en", "", 5], "web_dark_exceptions": ["", "a.test", 1],
                 "translate_always": "fr", "site_sessions": {"": "s", "a.test": 3, "b.test": "anything"},
                 "web_dark": "on"},
    "pending_purge": ["x", 3, "", null]})");
  ASSERT_EQ(d.spaces.size(), 2u);
  EXPECT_EQ(d.spaces[0], Space());  // a non-object element gives an empty record
  // The numeric id isn't turned into text, but the name next to it is kept. The record without a
  // usable id goes away later, when the model is built.
  EXPECT_EQ(d.spaces[1].id, "");
  EXPECT_EQ(d.spaces[1].name, "N");
  EXPECT_EQ(d.spaces[1].color, "");
  EXPECT_TRUE(d.folders.empty());
  ASSERT_EQ(d.tabs.size(), 1u);
  EXPECT_FALSE(d.tabs[0].pinned);
  EXPECT_EQ(d.tabs[0].url, "");
  ASSERT_EQ(d.bookmarks.size(), 4u);
  // Fractions are cut towards zero, so -12.9 gives -12, not -13.
  EXPECT_EQ(d.bookmarks[0].added_at, -12);
  // 1e300 and 2^64 - 1 both exceed int64_t, where a plain cast would be undefined or wrap. They
  // are held at the maximum instead.
  EXPECT_EQ(d.bookmarks[1].added_at, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(d.bookmarks[2].added_at, std::numeric_limits<int64_t>::max());
  // A number inside a string isn't parsed.
  EXPECT_EQ(d.bookmarks[3].added_at, 0);
  EXPECT_EQ(d.active_space_id, "");
  const Settings& s = d.settings;
  EXPECT_EQ(s.sidebar_width, 300);
  EXPECT_EQ(s.onboarding_version, 0);
  // The 0 isn't a JSON boolean, so it doesn't switch the tint off; the default, true, stays.
  EXPECT_TRUE(s.space_tint);
  EXPECT_EQ(s.theme, "plain");
  // The lists differ in how they treat an empty string: web_languages and pending_purge keep it at
  // this stage, while web_dark_exceptions drops it.
  EXPECT_EQ(s.web_languages, (std::vector<std::string>{"en", ""}));
  EXPECT_EQ(s.web_dark_exceptions, (std::vector<std::string>{"a.test"}));
  EXPECT_TRUE(s.translate_always.empty());
  // An empty host and a value that isn't a string are dropped. Whether "anything" names a real
  // session isn't checked here, since that takes the whole model.
  EXPECT_EQ(s.site_sessions, (std::map<std::string, std::string>{{"b.test", "anything"}}));
  EXPECT_EQ(s.web_dark, "auto");
  EXPECT_EQ(d.pending_purge, (std::vector<std::string>{"x", ""}));
}

TEST(WorkspaceStore, SearchSettingsAndShortcutsFollowTheReaderRules) {
  struct Row {
    const char* settings;
    const char* engine;
    const char* custom_url;
  };
  // The custom address is checked for %s whichever engine is chosen. Without it the address is
  // dropped, and the engine changes only if it was "custom", as it would then have nothing to
  // open.
  const Row rows[] = {
      {R"({"search_engine": "custom", "custom_search_url": "https://x.test/?q="})", "bing", ""},
      {R"({"search_engine": "google", "custom_search_url": "https://x.test/?q="})", "google", ""},
      {R"({"search_engine": "custom", "custom_search_url": "https://x.test/?q=%s"})", "custom",
       "https://x.test/?q=%s"},
      {R"({"search_engine": "nonsense"})", "nonsense", ""},  // the template falls back later
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    const Settings s = Read(std::string(R"({"version": 5, "settings": )") + row.settings + "}").settings;
    EXPECT_EQ(s.search_engine, row.engine);
    EXPECT_EQ(s.custom_search_url, row.custom_url);
  }

  const Settings s = Read(R"({"version": 5, "settings": {"web_dark": "off", "shortcuts": {
      "tab.pin": ["ctrl+p", "Ctrl+P", "Ctrl + P", 4], "print": [], "find": ["nope"],
      "zoom.in": [1, 2], "no.such": ["Ctrl+Q"], "history": "Ctrl+H"}}})")
                        .settings;
  EXPECT_EQ(s.web_dark, "off");
  // The four values for tab.pin leave a single Ctrl+P. zoom.in holds only numbers, which are
  // discarded and leave an empty list, and that is kept like print. The list for find has a string
  // that isn't a usable shortcut, so its override is dropped, as are the unknown command and the
  // value that isn't a list.
  const ShortcutOverrides expected = {{"print", {}}, {"tab.pin", {"Ctrl+P"}}, {"zoom.in", {}}};
  EXPECT_EQ(s.shortcuts, expected);
}

TEST(WorkspaceMigration, Version1IsRebuiltFromAccounts) {
  // With no version the text counts as the first layout: accounts become spaces and each tab's
  // account_id becomes its space_id. Folders and bookmarks in such a file are ignored even when
  // well formed.
  const WorkspaceDocument d = Read(R"({
    "accounts": [{"id": "a1", "name": "Home", "color": "#112233", "extra": 1}, {"name": "NoId"}],
    "tabs": [{"id": "t1", "account_id": "a1", "url": "https://a.test/", "title": "A", "pinned": true},
             {"id": "t2", "account_id": "a1", "favicon_url": "f"}],
    "folders": [{"id": "f1", "space_id": "a1"}],
    "bookmarks": [{"id": "b1", "url": "https://b.test/"}],
    "active_tab_id": "t2",
    "settings": {"search_url": "https://find.test/?q=%s", "theme": "dusk", "onboarded": false},
    "pending_purge": ["old", 3]})");
  // The account without an id still becomes a space here; normalising would remove it later.
  EXPECT_EQ(Ids(d.spaces), (std::vector<std::string>{"a1", ""}));
  // The active tab t2 belongs to a1, so that space gets it as its active tab and becomes the
  // active space itself.
  EXPECT_EQ(d.spaces[0], (Space{"a1", "Home", "#112233", "", "t2", ""}));
  ASSERT_EQ(d.tabs.size(), 2u);
  EXPECT_EQ(d.tabs[0], (Tab{"t1", "a1", "", "https://a.test/", "A", "", true}));
  EXPECT_EQ(d.tabs[1].favicon_url, "f");
  EXPECT_TRUE(d.folders.empty());
  EXPECT_TRUE(d.bookmarks.empty());
  EXPECT_EQ(d.active_space_id, "a1");
  // Set to true even though the file says false, and the old theme isn't carried over either.
  EXPECT_TRUE(d.settings.onboarded);
  EXPECT_EQ(d.settings.theme, "plain");
  // The old layout had one search address and no engine name. An address other than the known
  // default turns into the custom engine.
  EXPECT_EQ(d.settings.search_engine, "custom");
  EXPECT_EQ(d.settings.custom_search_url, "https://find.test/?q=%s");
  EXPECT_EQ(d.pending_purge, (std::vector<std::string>{"old"}));
}

TEST(WorkspaceMigration, Version1WithTheDefaultSearchOrNoActiveTab) {
  const WorkspaceDocument d = Read(R"({"version": 1, "accounts": [{"id": "a1"}],
    "tabs": [{"account_id": "a1"}], "settings": {"search_url": "https://www.bing.com/search?q=%s"}})");
  // The old default address is recognised as the built-in engine, so no custom address is stored.
  EXPECT_EQ(d.settings.search_engine, "bing");
  EXPECT_EQ(d.settings.custom_search_url, "");
  EXPECT_EQ(d.active_space_id, "");  // an id-less tab is not the missing active tab
  EXPECT_EQ(d.spaces[0].active_tab_id, "");
}

TEST(WorkspaceMigration, VersionDecidesWhatSurvives) {
  // The body is the same for all rows, so any difference in the result comes from the version
  // alone.
  const std::string body = R"("spaces": [{"id": "s1", "name": "One"}],
    "folders": [{"id": "p", "space_id": "s1"}, {"id": "c", "space_id": "s1", "parent_id": "p"}],
    "tabs": [{"id": "t1", "space_id": "s1", "folder_id": "c"}],
    "bookmarks": [{"id": "b1", "url": "u"}], "settings": {"theme": "mist"})";
  struct Row {
    const char* version;
    bool rebuilt;        // read as version 1: only the old layout's members survive
    bool parent_kept;    // nested folders existed only from version 5 on
  };
  // Only a JSON number counts as a version; a string, a boolean, null or nothing at all means
  // version 1. Fractions are cut, so 4.9 reads as 4 and loses the folder parents, while 9 is read
  // like 5.
  const Row rows[] = {
      {"", true, false},
      {R"("version": "5",)", true, false},
      {R"("version": true,)", true, false},
      {R"("version": null,)", true, false},
      {R"("version": 1,)", true, false},
      {R"("version": 2,)", false, false},
      {R"("version": 3,)", false, false},
      {R"("version": 4.9,)", false, false},
      {R"("version": 5,)", false, true},
      {R"("version": 9,)", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    const WorkspaceDocument d = Read(std::string("{") + row.version + body + "}");
    if (row.rebuilt) {
      // The body has no "accounts", the one source of spaces in the old layout, so its "spaces"
      // list is ignored.
      EXPECT_TRUE(d.spaces.empty());
      EXPECT_TRUE(d.folders.empty());
      EXPECT_TRUE(d.bookmarks.empty());
      ASSERT_EQ(d.tabs.size(), 1u);
      EXPECT_EQ(d.tabs[0].space_id, "");  // tabs named their account, not their space
      EXPECT_TRUE(d.settings.onboarded);
      EXPECT_EQ(d.settings.theme, "plain");
      continue;
    }
    ASSERT_EQ(d.folders.size(), 2u);
    EXPECT_EQ(d.folders[1].parent_id, row.parent_kept ? "p" : "");
    EXPECT_EQ(d.bookmarks.size(), 1u);
    EXPECT_EQ(d.settings.theme, "mist");
    // The writer puts its own version in the text whatever was read, so a file marked 9 is saved
    // as 5.
    EXPECT_NE(WorkspaceToJson(d).find("\"version\": 5"), std::string::npos);
  }
}

TEST(WorkspaceMigration, UpgradesInPlaceAndLeavesOddFolderElements) {
  // The 4 stands for a folder element that isn't an object. Migration has to step over it without
  // failing and leave it and the unknown member as they were.
  json root = json::parse(R"({"version": 3, "folders": [{"id": "f", "parent_id": "x"}, 4], "other": 1})");
  MigrateWorkspaceJson(root);
  EXPECT_EQ(root, json::parse(R"({"version": 5, "folders": [{"id": "f", "parent_id": ""}, 4], "other": 1})"));

  json future = json::parse(R"({"version": 12, "folders": [{"parent_id": "x"}]})");
  // Migration changes its argument in place, so the comparison needs a copy taken beforehand. A
  // later version is left entirely alone, including its number and the folder's parent.
  const json before = future;
  MigrateWorkspaceJson(future);
  EXPECT_EQ(future, before);
}

TEST(WorkspaceMigration, Version1DocumentEndsAsASoundModel) {
  // Without accounts the document has no spaces, so the constructor adds the default one. The
  // tab's owner doesn't exist and the tab is dropped, but the purge entry must survive, or that
  // profile would never be deleted.
  const Workspace model(Read(R"({"accounts": [], "tabs": [{"id": "t1", "account_id": "gone"}],
                                 "pending_purge": ["p1"]})"));
  EXPECT_EQ(FindWorkspaceInvariantViolation(model), "");
  ASSERT_EQ(model.spaces.size(), 1u);
  EXPECT_EQ(model.spaces[0].name, "Personal");
  EXPECT_TRUE(model.tabs.empty());
  EXPECT_EQ(model.pending_purge, (std::vector<std::string>{"p1"}));
}

}  // namespace
}  // namespace quorl
