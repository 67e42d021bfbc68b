// The history, the MCP settings and the extension registry read at start
// from files spoiled every way a disk, a crash or a hand edit spoils them:
// the store starts empty, and what was there is kept aside under a name of
// its own (bytes, folder or link as they were), with an error line saying
// where; a file that cannot even be kept is left alone and not written.
// Real files in a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/extension_registry.h"
#include "browser/file_util.h"
#include "browser/history_store.h"
#include "browser/mcp_settings.h"
#include "platform/file_move.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// What a store made of its file at start.
struct Loaded {
  bool empty = false;    // it started with nothing of the file in it
  bool mayWrite = true;  // it may write the file this session (the registry has)
};

struct Store {
  const char* name;
  std::string folder;      // below the data folder
  std::string file;        // its file there
  std::string valid;       // a file it takes
  std::string wrongShape;  // JSON that is not its document
  std::string wrongList;   // its document, with its list of another type
  std::string badByte;     // `valid` with a byte that is not UTF-8
  bool movesFile;          // read twice per start: the file itself is moved aside
  std::function<Loaded(const fs::path& folder)> load;
};

std::vector<Store> Stores() {
  const std::string token(64, 'a');
  return {
      {"history", "", "history.json",
       R"({"entries":[{"n":2,"s":"home","t":"Title","u":"https://a.test/","v":5}],"version":1})",
       R"([{"u":"https://a.test/"}])",
       R"({"entries":{"a":{"n":2,"s":"home","t":"Title","u":"https://a.test/","v":5}},"version":1})",
       "{\"entries\":[{\"n\":2,\"s\":\"home\",\"t\":\"Ti\xFFtle\",\"u\":\"https://a.test/\",\"v\":5}],\"version\":1}",
       false,
       [](const fs::path& folder) {
         bool writable = true;
         return Loaded{HistoryStore::LoadAtStart(folder, &writable).empty(), writable};
       }},
      {"mcp settings", "", "mcp.json", R"({"enabled":true,"port":20000,"token":")" + token + "\"}",
       R"({"enabled":"yes","port":"20000"})",  // settings of the wrong types
       R"({"enabled":true,"port":20000,"token":["a"]})",
       "{\"enabled\":true,\"host\":\"127.0.0.\xFF\",\"port\":20000}", false,
       [token](const fs::path& folder) {
         const McpSettings settings = LoadMcpSettings(folder / "mcp.json", nullptr);
         const bool defaults = !settings.enabled && settings.configuredPort == kDefaultMcpPort && settings.token != token;
         return Loaded{defaults && settings.fileSpoiled, !settings.fileSpoiled || !settings.keptAs.empty()};
       }},
      {"extension registry", "Extensions", "registry.json", R"({"extensions":[],"version":1})", R"(["a"])",
       R"({"extensions":"a","version":1})",
       "{\"extensions\":[{\"id\":\"\xFF\"}],\"version\":1}", true,
       [](const fs::path& folder) {
         ExtensionRegistry registry(folder);
         const bool loaded = registry.Load();
         return Loaded{!loaded && registry.records().empty(), registry.Save()};
       }},
  };
}

// One way a file gets spoiled: what is put in its place, and what is kept.
struct Spoil {
  const char* what;
  const char* kind;  // the kept name's kind: "corrupt" or "unreadable"
  std::function<void(const Store&, const fs::path& file)> make;
  std::function<void(const Store&, const fs::path& kept)> check;
};

void WriteBytes(const fs::path& file, const std::string& bytes) { ASSERT_TRUE(WriteFileAtomic(file, bytes)); }

std::vector<Spoil> Spoils() {
  auto bytes = [](std::function<std::string(const Store&)> text) {
    return Spoil{"", "corrupt", [text](const Store& store, const fs::path& file) { WriteBytes(file, text(store)); },
                 [text](const Store& store, const fs::path& kept) { EXPECT_EQ(ReadFile(kept), text(store)); }};
  };
  std::vector<Spoil> spoils;
  const std::pair<const char*, std::function<std::string(const Store&)>> texts[] = {
      {"truncated", [](const Store& s) { return s.valid.substr(0, s.valid.size() / 2); }},
      {"empty", [](const Store&) { return std::string(); }},
      {"not JSON", [](const Store&) { return std::string("{\"entries\": [,]}"); }},
      {"the wrong shape", [](const Store& s) { return s.wrongShape; }},
      {"a list of another type", [](const Store& s) { return s.wrongList; }},
      {"a byte that is not UTF-8", [](const Store& s) { return s.badByte; }},
  };
  for (const auto& [what, text] : texts) {
    spoils.push_back(bytes(text));
    spoils.back().what = what;
  }
  spoils.push_back({"a folder in its place", "unreadable",
                    [](const Store&, const fs::path& file) { WriteBytes(file / "inside", "kept"); },
                    [](const Store&, const fs::path& kept) { EXPECT_EQ(ReadFile(kept / "inside"), "kept"); }});
  // A link to itself cannot be opened, not even by root.
  spoils.push_back({"a link that cannot be followed", "unreadable",
                    [](const Store&, const fs::path& file) { fs::create_symlink(file.filename(), file); },
                    [](const Store&, const fs::path& kept) { EXPECT_TRUE(fs::is_symlink(kept)); }});
  if (::geteuid() != 0) {  // root reads any file
    spoils.push_back({"no read permission", "unreadable",
                      [](const Store& store, const fs::path& file) {
                        WriteBytes(file, store.valid);
                        fs::permissions(file, fs::perms::none);
                      },
                      [](const Store& store, const fs::path& kept) {
                        fs::permissions(kept, fs::perms::owner_read);
                        EXPECT_EQ(ReadFile(kept), store.valid);
                      }});
  }
  return spoils;
}

TEST(SpoiledStoreFilesTest, AreKeptAsideAndTheStoreStartsEmpty) {
  for (const Store& store : Stores()) {
    for (const Spoil& spoil : Spoils()) {
      SCOPED_TRACE(std::string(store.name) + ", " + spoil.what);
      test_support::TempDir data;
      const fs::path folder = data / store.folder;
      fs::create_directories(folder);
      const fs::path file = folder / store.file;
      spoil.make(store, file);

      testing::internal::CaptureStderr();
      const Loaded loaded = store.load(folder);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(loaded.empty);
      EXPECT_TRUE(loaded.mayWrite);
      const fs::path kept = folder / (fs::path(store.file).stem().string() + "." + spoil.kind + ".json");
      ASSERT_TRUE(fs::exists(fs::symlink_status(kept))) << log;
      spoil.check(store, kept);
      EXPECT_NE(log.find("[ERROR:"), std::string::npos) << log;
      EXPECT_NE(log.find(kept.string()), std::string::npos) << "the line says where: " << log;
      // A file that could not be read is moved, one that did not parse is
      // copied (the registry, which moves both, has written its own since).
      if (!store.movesFile) EXPECT_EQ(fs::exists(fs::symlink_status(file)), std::string(spoil.kind) == "corrupt");
    }
  }
}

TEST(SpoiledStoreFilesTest, EveryBadStartKeepsItsOwnCopyOnce) {
  for (const Store& store : Stores()) {
    SCOPED_TRACE(store.name);
    test_support::TempDir data;
    const fs::path folder = data / store.folder;
    fs::create_directories(folder);
    const std::string stem = fs::path(store.file).stem().string();
    WriteBytes(folder / store.file, "first");
    store.load(folder);
    if (!store.movesFile) fs::remove(folder / store.file);  // as the store's first save would replace it
    store.load(folder);  // the registry is read twice per start: no second copy
    WriteBytes(folder / store.file, "second");
    store.load(folder);
    EXPECT_EQ(ReadFile(folder / (stem + ".corrupt.json")), "first");
    EXPECT_EQ(ReadFile(folder / (stem + ".corrupt-2.json")), "second");
    EXPECT_FALSE(fs::exists(folder / (stem + ".corrupt-3.json")));
  }
}

int RefuseToMove(const char*, const char*) {
  errno = EIO;
  return -1;
}

// When no copy can be made, the file is the only one there is: it stays as
// it is and the store does not write it for the rest of the session.
TEST(SpoiledStoreFilesTest, FileThatCannotBeKeptIsLeftAlone) {
  for (const Store& store : Stores()) {
    SCOPED_TRACE(store.name);
    test_support::TempDir data;
    const fs::path folder = data / store.folder;
    const std::string stem = fs::path(store.file).stem().string();
    // The copy is written through a temporary file: a folder there stops it.
    fs::create_directories(folder / ("." + stem + ".corrupt.keeping.tmp") / "x");
    // A store that moves its file aside needs no room for it: the move
    // itself fails (a file system that refuses it), while files can still
    // be written there.
    platform::FileMoveCalls refuse;
    refuse.rename_noreplace = &RefuseToMove;
    const platform::FileMoveCalls before =
        store.movesFile ? platform::SetFileMoveCallsForTesting(refuse) : platform::FileMoveCalls();
    WriteBytes(folder / store.file, "{ spoiled");
    const Loaded loaded = store.load(folder);
    if (store.movesFile) platform::SetFileMoveCallsForTesting(before);
    EXPECT_TRUE(loaded.empty);
    EXPECT_FALSE(loaded.mayWrite);
    EXPECT_EQ(ReadFile(folder / store.file), "{ spoiled");
    EXPECT_FALSE(fs::exists(folder / (stem + ".corrupt.json")));
  }
}

}  // namespace
}  // namespace quorl
