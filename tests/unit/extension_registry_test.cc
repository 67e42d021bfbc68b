/*
 * Checks the list of installed extensions through its whole life: changed in memory, saved to
 * registry.json, loaded again, and turned into Chromium switches when the browser starts.
 * RegistryTest gives each test its own temporary root, and a second registry on the same root
 * shows what really reached the disk. Much of it guards the difference between copies under the
 * root, which the registry may delete, and folders used in place, which it must leave alone. The
 * last test runs several starts in a row on one user data folder, each building on the files of
 * the one before.
 */
#include "browser/extension_registry.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "browser/extension_id.h"
#include "browser/extension_manifest.h"
#include "browser/extension_startup.h"
#include "browser/file_util.h"
#include "engine/cef_command_line.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kKeyBase64[] = "a2V5IGJ5dGVz";  // "key bytes"

// Keeps the order of the records, so comparisons check the order of the list as well as its
// content.
std::vector<std::string> Ids(const ExtensionRegistry& registry) {
  std::vector<std::string> ids;
  for (const ExtensionRecord& record : registry.records()) ids.push_back(record.id);
  return ids;
}

// Tells whether a file was replaced: an atomic write puts a new file in the old one's place, which
// changes the inode even when the content is equal. Gives 0 when stat fails.
ino_t Inode(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Fixture with an empty registry whose root does not exist on disk until a test writes something
// below it. The members depend on each other in order: the temporary folder, the root inside it,
// then the registry on that root.
class RegistryTest : public testing::Test {
 protected:
  // A folder with a manifest; `extra` adds members such as the "key".
  fs::path MakeExtension(const fs::path& folder, const std::string& name, const std::string& version,
                         const std::string& extra = "") {
    // The extra text goes in right before the closing brace, so it has to begin with a comma, as
    // in `, "key": "dHdv"`. Calling this again on the same folder replaces its manifest, which is
    // how a test makes a new version.
    EXPECT_TRUE(WriteFileAtomic(folder / "manifest.json",
                                "{\"name\": \"" + name + "\", \"version\": \"" + version + "\"" + extra + "}"));
    // The folder exists by now, as canonical requires. Links are resolved, so the result can be
    // compared with paths that the code under test has resolved too.
    return fs::canonical(folder);
  }
  // The flags keep the defaults of ExtensionRecord. Nothing here touches the disk, so dir may name
  // a folder that does not exist.
  ExtensionRecord Record(const std::string& id, const fs::path& dir, const std::string& source = "file") {
    ExtensionRecord record;
    record.id = id;
    record.name = "Name " + id;
    record.version = "1";
    record.dir = dir.string();
    record.source = source;
    return record;
  }

  test_support::TempDir temp_;
  fs::path root_ = temp_ / "Extensions";
  ExtensionRegistry registry_{root_};
};

TEST_F(RegistryTest, SaveAndLoadRoundTrip) {
  // The folder has to be real, because Load drops records whose folder is missing. Both records
  // below share it.
  const fs::path a = MakeExtension(root_ / "a", "A", "1");
  ExtensionRecord first = Record("aaaa", a);
  first.name = "Caf\xC3\xA9";
  first.description = "desc";
  first.icon = "i.png";
  first.popup = "p.html";
  first.options = "o.html";
  // Set against its default, as is pinned on the second record, so that a flag lost on the way
  // would show.
  first.enabled = false;
  registry_.Upsert(first);
  ExtensionRecord second = Record("bbbb", a, "chrome");
  second.pinned = false;
  registry_.Upsert(second);
  ASSERT_TRUE(registry_.Save());

  const std::string text = ReadFile(root_ / "registry.json").value();
  // rfind with position 0 matches at the start of the text or not at all. Members are written in
  // sorted order, which puts "allowFileAccess" first.
  EXPECT_EQ(text.rfind("{\n  \"extensions\": [\n    {\n      \"allowFileAccess\": false,\n      \"description\": \"desc\",\n      \"dir\": ", 0), 0u);
  EXPECT_NE(text.find("\"name\": \"Caf\xC3\xA9\""), std::string::npos);  // raw UTF-8
  EXPECT_NE(text.find("\n  \"version\": 1\n}"), std::string::npos);

  // A fresh object, so everything checked from here on comes from the file.
  ExtensionRegistry loaded(root_);
  ASSERT_TRUE(loaded.Load());
  ASSERT_EQ(loaded.records().size(), 2u);
  const ExtensionRecord& back = loaded.records()[0];
  EXPECT_EQ(back.name, first.name);
  EXPECT_EQ(back.description, "desc");
  EXPECT_EQ(back.icon, "i.png");
  EXPECT_EQ(back.popup, "p.html");
  EXPECT_EQ(back.options, "o.html");
  EXPECT_EQ(back.dir, a.string());
  EXPECT_EQ(back.source, "file");
  EXPECT_FALSE(back.enabled);
  EXPECT_TRUE(back.pinned);
  EXPECT_FALSE(loaded.records()[1].pinned);
}

TEST_F(RegistryTest, LoadIsTolerant) {
  const fs::path a = MakeExtension(root_ / "a", "A", "1");
  // Loads into the same registry each time. A failed load must therefore also clear what the
  // previous one left, or "x" would still be listed in the cases that expect an empty list.
  const auto load = [&](const std::string& text) {
    EXPECT_TRUE(WriteFileAtomic(root_ / "registry.json", text));
    const bool ok = registry_.Load();
    return std::make_pair(ok, Ids(registry_));
  };
  using Result = std::pair<bool, std::vector<std::string>>;
  const std::string dir = "\"" + a.string() + "\"";
  // Just "x" survives. The others have an empty id, a folder that does not exist, no id, or are no
  // object at all, and none of them makes the load fail.
  EXPECT_EQ(load("{\"extensions\": [{\"id\": \"x\", \"dir\": " + dir + ", \"enabled\": 1, \"name\": 5},"
                 "{\"id\": \"\", \"dir\": " + dir + "}, {\"id\": \"gone\", \"dir\": \"/no/such/folder\"},"
                 "{\"dir\": " + dir + "}, 7]}"),
            Result(true, {"x"}));
  EXPECT_TRUE(registry_.records()[0].enabled);  // not a boolean: the default
  EXPECT_EQ(registry_.records()[0].name, "");
  EXPECT_EQ(load("{\"extensions\": {\"id\": \"x\"}}"), Result(false, {}));  // a list of another type
  // A missing list counts as an empty one and succeeds, unlike a list of the wrong type.
  EXPECT_EQ(load("{\"version\": 1}"), Result(true, {}));
  EXPECT_EQ(load("[]"), Result(false, {}));
  EXPECT_EQ(load("{\"extensions\": ["), Result(false, {}));
  // A registry file that does not exist is reported as false, the same as one that cannot be
  // parsed.
  fs::remove(root_ / "registry.json");
  EXPECT_EQ(registry_.Load(), false);
}

TEST_F(RegistryTest, UpsertRemoveAndFlags) {
  const fs::path copy = MakeExtension(root_ / "copyid", "Copy", "1");
  const fs::path in_place = MakeExtension(temp_ / "elsewhere", "Here", "1");
  registry_.Upsert(Record("copyid", copy));
  // This folder lies outside the root and is shared with the "builtin" record, so removing "here"
  // must not delete it.
  registry_.Upsert(Record("here", in_place, "folder"));
  registry_.Upsert(Record("built", in_place, "builtin"));
  ASSERT_TRUE(registry_.SetEnabled("copyid", false));
  ASSERT_TRUE(registry_.SetPinned("copyid", false));
  EXPECT_TRUE(registry_.SetPinned("copyid", false));  // same value: still true
  EXPECT_FALSE(registry_.Find("here")->allowFileAccess);  // off for every kind of install
  ASSERT_TRUE(registry_.SetFileAccess("copyid", true));
  EXPECT_FALSE(registry_.SetFileAccess("nobody", true));
  EXPECT_FALSE(registry_.SetEnabled("nobody", true));

  // The new record carries default flags: enabled, pinned, no file access. The stored flags are
  // the opposite in all three, and they and the place in the list must win over the update.
  ExtensionRecord update = Record("copyid", copy);
  update.name = "Updated";
  registry_.Upsert(update);
  EXPECT_EQ(Ids(registry_), (std::vector<std::string>{"copyid", "here", "built"}));
  EXPECT_EQ(registry_.Find("copyid")->name, "Updated");
  EXPECT_FALSE(registry_.Find("copyid")->enabled);
  EXPECT_FALSE(registry_.Find("copyid")->pinned);
  EXPECT_TRUE(registry_.Find("copyid")->allowFileAccess);
  EXPECT_EQ(registry_.Find("nobody"), nullptr);
  // Saved and read back; the engine is told each one's file access.
  ASSERT_TRUE(registry_.Save());
  ExtensionRegistry again(root_);
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.Find("copyid")->allowFileAccess);
  EXPECT_FALSE(again.Find("here")->allowFileAccess);
  // Follows the order of the records and names disabled ones too: "copyid" was switched off above
  // and is still listed.
  EXPECT_EQ(again.FileAccessArg(), "copyid:allow,here:deny,built:deny");

  // A built-in cannot be removed this way, and false is also the answer for an unknown id.
  EXPECT_FALSE(registry_.Remove("built"));
  EXPECT_FALSE(registry_.Remove("nobody"));
  EXPECT_TRUE(registry_.Remove("here"));
  EXPECT_TRUE(fs::exists(in_place));
  // This folder sits directly under the root, so it is deleted together with its record.
  EXPECT_TRUE(registry_.Remove("copyid"));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(Ids(registry_), std::vector<std::string>{"built"});
}

TEST_F(RegistryTest, RemoveNeverDeletesOutsideTheRoot) {
  // A "dir" naming the root's parent through "..": its parent is not the root.
  MakeExtension(root_ / "a", "A", "1");
  // As plain text the parent of this path is the root, so the check has to resolve the path before
  // comparing. Otherwise the folder above the root would be deleted.
  registry_.Upsert(Record("up", root_ / ".."));
  registry_.Upsert(Record("root", root_));
  // The record goes and the call succeeds, though no folder is deleted.
  EXPECT_TRUE(registry_.Remove("up"));
  EXPECT_TRUE(registry_.Remove("root"));
  EXPECT_TRUE(fs::exists(root_ / "a" / "manifest.json"));
  EXPECT_TRUE(fs::exists(temp_.path()));

  // A root reached through a link still owns its copies.
  fs::create_directory_symlink(root_, temp_ / "link");
  // The path is resolved and does not contain the link, while the registry below has the link as
  // its root. Both sides must be resolved for the copy to be recognised.
  const fs::path copy = MakeExtension(root_ / "b", "B", "1");
  ExtensionRegistry linked(temp_ / "link");
  linked.Upsert(Record("b", copy));
  EXPECT_TRUE(linked.Remove("b"));
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(RegistryTest, RelocalizeRefreshesOnlyTheLocalisedFields) {
  // The name is a message reference and the manifest's version is "3", so a refresh that took over
  // more than the localised fields would overwrite "kept".
  const fs::path a = MakeExtension(root_ / "a", "__MSG_n__", "3", ", \"default_locale\": \"en\"");
  ASSERT_TRUE(WriteFileAtomic(a / "_locales" / "en" / "messages.json", R"({"n": {"message": "Hello"}})"));
  ASSERT_TRUE(WriteFileAtomic(a / "_locales" / "de" / "messages.json", R"({"n": {"message": "Hallo"}})"));
  ExtensionRecord record = Record("a", a);
  record.version = "kept";
  registry_.Upsert(record);
  // Has no manifest to read, so its stored texts must stay as they are.
  registry_.Upsert(Record("gone", temp_ / "no-manifest"));
  registry_.SetEnabled("a", false);
  registry_.Relocalize({"de-DE"});
  EXPECT_EQ(registry_.Find("a")->name, "Hallo");
  EXPECT_EQ(registry_.Find("a")->version, "kept");
  EXPECT_FALSE(registry_.Find("a")->enabled);
  // There is no "fr" folder, so the name comes from the default locale "en" and does not stay at
  // the earlier "Hallo".
  registry_.Relocalize({"fr"});
  EXPECT_EQ(registry_.Find("a")->name, "Hello");
  EXPECT_EQ(registry_.Find("gone")->name, "Name gone");
}

// A name of 1000 letters comes back as its first 75, and a description of 1,048,576 as its first
// 132.
TEST_F(RegistryTest, HugeTextsOfAnOlderFileAreCutAtLoad) {
  const fs::path a = MakeExtension(root_ / "a", "A", "1");
  ExtensionRecord record = Record("aaaa", a);
  record.name = std::string(1000, 'n');
  record.description = std::string(1u << 20, 'd');
  registry_.Upsert(record);
  ASSERT_TRUE(registry_.Save());
  ExtensionRegistry loaded(root_);
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(loaded.records()[0].name, std::string(75, 'n'));
  EXPECT_EQ(loaded.records()[0].description, std::string(132, 'd'));
}

TEST_F(RegistryTest, LoadExtensionArgSkipsDisabledAndCommaFolders) {
  EXPECT_EQ(registry_.LoadExtensionArg(), "");
  registry_.Upsert(Record("a", "/x/a"));
  // The switch separates folders by commas, so this one path would be read as "/x/b" and "c". It
  // is left out while still enabled.
  registry_.Upsert(Record("b", "/x/b,c"));
  registry_.Upsert(Record("c", "/x/c"));
  registry_.Upsert(Record("d", "/x/d"));
  registry_.SetEnabled("c", false);
  EXPECT_EQ(registry_.LoadExtensionArg(), "/x/a,/x/d");
  registry_.SetEnabled("a", false);
  registry_.SetEnabled("d", false);
  // "b" is still enabled at this point, but its comma leaves nothing to list.
  EXPECT_EQ(registry_.LoadExtensionArg(), "");
}

TEST_F(RegistryTest, SyncBuiltinsFollowsTheBuiltinFolders) {
  const std::string key = std::string(", \"key\": \"") + kKeyBase64 + "\"";
  const fs::path one = MakeExtension(temp_ / "builtins" / "one", "One", "1", key);
  // The key is base64 for "two", which is why the expected id is made from that word.
  const fs::path two = MakeExtension(temp_ / "builtins" / "two", "Two", "1", ", \"key\": \"dHdv\"");
  // Has no key to derive an id from, so it must not turn up in the list after the sync.
  const fs::path keyless = MakeExtension(temp_ / "builtins" / "keyless", "K", "1");
  const std::string one_id = ExtensionIdFromKey("key bytes");
  const std::string two_id = ExtensionIdFromKey("two");
  // A copy of the first built-in installed earlier from a store.
  const fs::path copy = MakeExtension(root_ / one_id, "One", "0.9");
  // Has the same id as the first built-in, so the sync must turn this record into the built-in one
  // and not add a second.
  registry_.Upsert(Record(one_id, copy, "chrome"));
  registry_.SetPinned(one_id, false);
  // Points at a built-in folder but has another source. It has to outlast every sync below, since
  // just records marked "builtin" follow the list of folders.
  registry_.Upsert(Record("other", keyless, "folder"));

  EXPECT_TRUE(registry_.SyncBuiltins({one, two, keyless}, {"en"}));
  // The newly found built-in is placed ahead of the records that were there before.
  EXPECT_EQ(Ids(registry_), (std::vector<std::string>{two_id, one_id, "other"}));
  const ExtensionRecord* builtin = registry_.Find(one_id);
  EXPECT_EQ(builtin->source, "builtin");
  EXPECT_EQ(builtin->dir, one.string());
  EXPECT_FALSE(builtin->pinned);  // the copy's flags carry over
  // The built-in folder takes over, so the store copy under the root is deleted.
  EXPECT_FALSE(fs::exists(copy));

  // Nothing changed since: no change reported.
  EXPECT_FALSE(registry_.SyncBuiltins({one, two}, {"en"}));
  // A new version is taken in place with the flags kept.
  registry_.SetEnabled(two_id, false);
  // Same folder and same key, so the id stays and the version alone differs.
  MakeExtension(two, "Two", "2", ", \"key\": \"dHdv\"");
  EXPECT_TRUE(registry_.SyncBuiltins({one, two}, {"en"}));
  EXPECT_EQ(registry_.Find(two_id)->version, "2");
  EXPECT_FALSE(registry_.Find(two_id)->enabled);
  EXPECT_EQ(Ids(registry_), (std::vector<std::string>{two_id, one_id, "other"}));
  // A built-in whose folder is gone disappears; others stay.
  EXPECT_TRUE(registry_.SyncBuiltins({two}, {"en"}));
  EXPECT_EQ(Ids(registry_), (std::vector<std::string>{two_id, "other"}));
}

// Built-ins are looked for next to the ui folder: in "extensions", and in "third_party/extensions"
// while the first does not exist. The environment variable replaces both places.
TEST_F(RegistryTest, BuiltinFolderDiscovery) {
  const fs::path ui = temp_ / "app" / "ui";
  fs::create_directories(ui);
  MakeExtension(temp_ / "app" / "third_party" / "extensions" / "z", "Z", "1");
  // A value inherited from the environment would otherwise decide the result.
  unsetenv("QUORL_BUILTIN_EXTENSIONS_DIR");
  EXPECT_EQ(BuiltinExtensionDirs(ui), std::vector<fs::path>{fs::canonical(temp_ / "app/third_party/extensions/z")});

  // Made in reverse order to show that the result is sorted. Once this folder exists, "z" from
  // third_party is no longer returned.
  MakeExtension(temp_ / "app" / "extensions" / "b", "B", "1");
  MakeExtension(temp_ / "app" / "extensions" / "a", "A", "1");
  // A folder without a manifest and a plain file must both be passed over.
  fs::create_directories(temp_ / "app" / "extensions" / "no-manifest");
  ASSERT_TRUE(WriteFileAtomic(temp_ / "app" / "extensions" / "file.txt", ""));
  EXPECT_EQ(BuiltinExtensionDirs(ui), (std::vector<fs::path>{fs::canonical(temp_ / "app/extensions/a"),
                                                             fs::canonical(temp_ / "app/extensions/b")}));

  setenv("QUORL_BUILTIN_EXTENSIONS_DIR", (temp_ / "app" / "third_party" / "extensions").c_str(), 1);
  EXPECT_EQ(BuiltinExtensionDirs(ui).size(), 1u);
  // A folder that does not exist gives an empty list, with no return to the places next to the ui
  // folder.
  setenv("QUORL_BUILTIN_EXTENSIONS_DIR", (temp_ / "missing").c_str(), 1);
  EXPECT_TRUE(BuiltinExtensionDirs(ui).empty());
  // The environment belongs to the whole process, so it is cleared for the tests that follow.
  unsetenv("QUORL_BUILTIN_EXTENSIONS_DIR");
}

// Each start reads the saved registry, syncs the built-ins, brings working copies up to date, adds
// the shim and fills in the switches. The steps share one user data folder and cannot be
// reordered.
TEST_F(RegistryTest, StartUpSequence) {
  const fs::path user_data = temp_ / "User Data";
  const fs::path ui = temp_ / "app" / "ui";
  ASSERT_TRUE(WriteFileAtomic(ui / "extension-shim" / "shim.js", "// shim"));
  ASSERT_TRUE(WriteFileAtomic(ui / "extension-shim" / "cs.js", "// cs"));
  ASSERT_TRUE(WriteFileAtomic(ui / "extension-shim" / "listeners.js", "// shared"));
  const std::string key = std::string(", \"key\": \"") + kKeyBase64 + "\"";
  const fs::path builtin = MakeExtension(temp_ / "app" / "extensions" / "b", "B", "1", key);
  unsetenv("QUORL_BUILTIN_EXTENSIONS_DIR");

  // One copied install and one folder registered in place.
  ExtensionRegistry earlier(user_data / "Extensions");
  const fs::path copy = MakeExtension(user_data / "Extensions" / "copy", "Copy", "1");
  const fs::path in_place = MakeExtension(temp_ / "mine", "Mine", "1");
  // Copied at the first start and deleted before the second, to show that the working copy also
  // loses files.
  ASSERT_TRUE(WriteFileAtomic(in_place / "gone.js", "1"));
  earlier.Upsert(Record(ExtensionIdFromPath(copy.string()), copy));
  // Registered before folders got working copies: no copy, a path id.
  earlier.Upsert(Record(ExtensionIdFromPath(in_place.string()), in_place, "folder"));
  ASSERT_TRUE(earlier.Save());

  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  const std::string added = PrepareExtensionsAtStart(user_data, ui, {"en"}, command_line);
  // The folder's copy got a key, and the record its id, once.
  ExtensionRegistry after(user_data / "Extensions");
  ASSERT_TRUE(after.Load());
  ASSERT_EQ(after.records().size(), 3u);
  // Held by value as a snapshot from before the edit; its version is compared with the new one
  // further down.
  const ExtensionRecord mine = after.records()[2];
  const fs::path shadow = after.ShadowDir(mine.id);
  EXPECT_EQ(mine.dir, in_place.string());
  EXPECT_EQ(LoadedExtensionId(shadow), mine.id);
  // In the order of the records: the built-in and the installed copy from their own folders, the
  // developer's folder from its working copy.
  EXPECT_EQ(added, builtin.string() + "," + copy.string() + "," + shadow.string());
  EXPECT_EQ(command_line->GetSwitchValue("load-extension").ToString(), added);
  EXPECT_EQ(command_line->GetSwitchValue("extension-file-access").ToString(),
            after.records()[0].id + ":deny," + after.records()[1].id + ":deny," + mine.id + ":deny");
  EXPECT_TRUE(fs::exists(copy / "ombrix-shim" / "shim.js"));
  EXPECT_TRUE(fs::exists(shadow / "ombrix-shim" / "shim.js"));
  EXPECT_TRUE(fs::exists(shadow / "gone.js"));
  // The shim goes into copies that the browser owns. The developer's folder and the built-in one
  // stay untouched, down to the manifest text, which gains no key.
  EXPECT_FALSE(fs::exists(in_place / "ombrix-shim"));
  EXPECT_EQ(ReadFile(in_place / "manifest.json").value_or(""), "{\"name\": \"Mine\", \"version\": \"1\"}");
  EXPECT_FALSE(fs::exists(builtin / "ombrix-shim"));

  // The developer edits the folder: the next start's copy follows, under the
  // same id.
  ASSERT_TRUE(WriteFileAtomic(in_place / "manifest.json", "{\"name\": \"Mine\", \"version\": \"2\"}"));
  fs::remove(in_place / "gone.js");
  ASSERT_TRUE(WriteFileAtomic(in_place / "new.js", "2"));
  // A new command line for every start, since a "load-extension" switch left from the last one
  // would be taken for the user's own.
  CefRefPtr<CefCommandLine> next_line = CefCommandLine::CreateCommandLine();
  // The same text as before, because the id is kept and the path of the working copy follows from
  // it.
  EXPECT_EQ(PrepareExtensionsAtStart(user_data, ui, {"en"}, next_line), added);
  EXPECT_FALSE(fs::exists(shadow / "gone.js"));
  EXPECT_EQ(ReadFile(shadow / "new.js"), "2");
  EXPECT_EQ(LoadedExtensionId(shadow), mine.id);
  // Bringing the copy up to date must not leave it without the shim.
  EXPECT_TRUE(fs::exists(shadow / "ombrix-shim" / "shim.js"));
  // Its record shows the version the engine now loads.
  ExtensionRegistry edited(user_data / "Extensions");
  ASSERT_TRUE(edited.Load());
  ASSERT_TRUE(edited.Find(mine.id));
  EXPECT_EQ(mine.version, "1");
  EXPECT_EQ(edited.Find(mine.id)->version, "2");

  // Second start: built-ins unchanged, so the registry file is not rewritten;
  // a user's own switch is kept as it is.
  const ino_t registry_file = Inode(user_data / "Extensions" / "registry.json");
  CefRefPtr<CefCommandLine> user_line = CefCommandLine::CreateCommandLine();
  user_line->AppendSwitchWithValue("load-extension", "/my/ext");
  // An empty result means that nothing was added, although the switch does have a value.
  EXPECT_EQ(PrepareExtensionsAtStart(user_data, ui, {"en"}, user_line), "");
  EXPECT_EQ(user_line->GetSwitchValue("load-extension").ToString(), "/my/ext");
  EXPECT_EQ(Inode(user_data / "Extensions" / "registry.json"), registry_file);

  // Nothing enabled: no switch.
  ExtensionRegistry registry(user_data / "Extensions");
  ASSERT_TRUE(registry.Load());
  // Loops over a copy of the list, so the loop does not depend on what SetEnabled does to the
  // records. The built-in is switched off too, and the sync at the next start must keep it so.
  for (const ExtensionRecord& record : std::vector<ExtensionRecord>(registry.records())) {
    registry.SetEnabled(record.id, false);
  }
  ASSERT_TRUE(registry.Save());
  CefRefPtr<CefCommandLine> empty_line = CefCommandLine::CreateCommandLine();
  EXPECT_EQ(PrepareExtensionsAtStart(user_data, ui, {"en"}, empty_line), "");
  // The switch must be absent altogether, which an empty return value alone does not show.
  EXPECT_FALSE(empty_line->HasSwitch("load-extension"));
}

}  // namespace
}  // namespace quorl
