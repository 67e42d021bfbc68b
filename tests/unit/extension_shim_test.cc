/*
 * Checks the code that patches an unpacked extension folder so that its background worker, pages
 * and content scripts load a shim first. Plain tests cover the helpers; the fixture tests build a
 * folder in a temporary directory, run the whole patch and compare the resulting files. A run
 * reads the manifest and the shim sources, and can leave shim files, a worker wrapper, a state
 * file and a changed manifest. The state file carries the worker's original name and version to
 * the next run, so several tests patch the same folder repeatedly.
 */
#include "browser/extension_shim.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "browser/file_util.h"
#include "browser/json_util.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kTag[] = "<script src=\"/ombrix-shim/shim.js\"></script>";

TEST(ShimHelpers, HashAndPaths) {
  // These are 32-bit FNV-1a values. The hash ends up in the wrapper's query and in the version
  // suffix, so another algorithm would change both for an unchanged shim.
  EXPECT_EQ(HashHex8(""), "811c9dc5");
  EXPECT_EQ(HashHex8("a"), "e40c292c");
  EXPECT_EQ(HashHex8("foobar"), "bf9cf968");
  EXPECT_EQ(StripLeadingSlashes("//a/b"), "a/b");
  EXPECT_EQ(StripLeadingSlashes("///"), "");
  for (const char* ok : {"bg.js", "js/bg.js", "c:x"}) EXPECT_TRUE(IsSafeRelativePath(ok)) << ok;
  // Two dots are refused anywhere in the text, so a..b.js fails although it names a plain file.
  // C:/x fails while c:x passes, so a colon alone is not a reason to refuse.
  for (const char* bad : {"", "../bg.js", "a..b.js", "js\\bg.js", "/etc/x", "//server/x", "C:/x"}) {
    EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
  }
}

// The tag goes right after the first head tag, else after the html tag, else after the doctype,
// else at the very start. Tag names match in any letter case, and the page's own spelling is kept.
TEST(InjectShimScript, PlacesTheTagOnce) {
  struct Row {
    const char* html;
    std::string expected;
  } rows[] = {
      {"<html><head><title>x</title></head></html>",
       std::string("<html><head>") + kTag + "<title>x</title></head></html>"},
      {"<!DOCTYPE html><HTML lang=en><HEAD data-x=\"1\">b", std::string("<!DOCTYPE html><HTML lang=en><HEAD data-x=\"1\">") + kTag + "b"},
      {"<html lang=en><body>x", std::string("<html lang=en>") + kTag + "<body>x"},
      {"<!doctype html><p>", std::string("<!doctype html>") + kTag + "<p>"},
      {"<header>top</header>", std::string(kTag) + "<header>top</header>"},   // not a head tag
      {"<headx><head\n>y", std::string("<headx><head\n>") + kTag + "y"},    // first counting match
      {"<head", std::string(kTag) + "<head"},                                 // no '>': next tags, then start
      {"", std::string(kTag)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.html);
    EXPECT_EQ(InjectShimScript(row.html), row.expected);
  }
}

// One extension folder, the shim sources beside it, and a record of every
// file's identity so a test can tell whether a run wrote anything.
class ShimPatchTest : public testing::Test {
 protected:
  // No manifest is written here, because one test needs the folder without it. The fixture relies
  // on WriteFileAtomic to create missing parent folders.
  void SetUp() override {
    Write(shim_src_ / "listeners.js", "// shared\n");
    SetShim("// shim v1\n");
    Write(shim_src_ / "cs.js", "// content shim\n");
  }
  // shim_text_ is what the extension gets: the shared part, then the side's.
  void SetShim(const std::string& text) {
    // The shared part is a literal here, so it must stay equal to the listeners.js text written in
    // SetUp. The extra newline before the side's text comes from the join, not from either file.
    shim_text_ = "(function () {\n// shared\n\n" + text + "})();\n";
    Write(shim_src_ / "shim.js", text);
  }
  static void Write(const fs::path& file, const std::string& text) { ASSERT_TRUE(WriteFileAtomic(file, text)); }
  void WriteManifest(const std::string& text) { Write(ext_ / "manifest.json", text); }
  json Manifest() const { return ReadJsonFile(ext_ / "manifest.json"); }
  std::string Read(const std::string& rel) const { return ReadFile(ext_ / rel).value_or("<missing>"); }
  bool Patch() const { return PatchExtensionForShim(ext_, shim_src_); }
  // The hash is reduced to 1 through 65000, which stays under Chrome's limit of 65535 for a
  // version component. For the hash 811c9dc5, or 2166136261, the remainder is 11261 and the suffix
  // 11262.
  std::string Suffix() const { return std::to_string(std::stoul(HashHex8(shim_text_), nullptr, 16) % 65000 + 1); }

  // path -> (inode, modification time): a rewrite through a rename changes both.
  std::map<std::string, std::pair<ino_t, long long>> Snapshot() const {
    std::map<std::string, std::pair<ino_t, long long>> files;
    for (const auto& entry : fs::recursive_directory_iterator(ext_)) {
      struct stat info {};
      ::stat(entry.path().c_str(), &info);
      // The walk returns folders as well as files, so a file created or renamed inside a folder
      // also shows through that folder's own modification time.
      files[entry.path().string()] = {info.st_ino,
                                      static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }
    return files;
  }

  test_support::TempDir temp_;
  fs::path ext_ = temp_ / "ext";
  fs::path shim_src_ = temp_ / "shim-src";
  std::string shim_text_;
};

TEST_F(ShimPatchTest, WrapsAWorkerExtendsTheVersionAndSecondRunWritesNothing) {
  WriteManifest(R"({"manifest_version": 3, "name": "n", "version": "1.2.3",
                    "background": {"service_worker": "/js/bg.js"}})");
  Write(ext_ / "js" / "bg.js", "self.x = 1;");
  Write(ext_ / "popup.html", "<html><head></head><body></body></html>");
  ASSERT_TRUE(Patch());

  const std::string hash = HashHex8(shim_text_);
  // The wrapper lies in the worker's own folder, so ./bg.js resolves to the original worker. The
  // shim is the first argument because importScripts runs its scripts in order, and the hash makes
  // the wrapper's text change with the shim.
  EXPECT_EQ(Read("js/ombrix-sw.js"), "importScripts(\"/ombrix-shim/shim.js?v=" + hash + "\", \"./bg.js\");\n");
  EXPECT_EQ(Read("ombrix-shim/shim.js"), shim_text_);
  EXPECT_EQ(Read("ombrix-shim/cs.js"), "(function () {\n// shared\n\n// content shim\n})();\n");
  EXPECT_EQ(Read("ombrix-shim/state.json"), "{\n  \"extendedVersion\": \"1.2.3." + Suffix() +
                                                "\",\n  \"service_worker\": \"js/bg.js\",\n  \"version\": \"1.2.3\"\n}");
  const json manifest = Manifest();
  EXPECT_EQ(manifest["background"]["service_worker"], "js/ombrix-sw.js");
  EXPECT_EQ(manifest["version"], "1.2.3." + Suffix());
  EXPECT_EQ(manifest["content_scripts"][0]["js"][0], "ombrix-shim/cs.js");
  EXPECT_EQ(Read("popup.html"), std::string("<html><head>") + kTag + "</head><body></body></html>");
  // This version equals the recorded extendedVersion, so the original comes back. 1.2.30 begins
  // with the same characters as 1.2.3 but is not the recorded value, so it is returned unchanged.
  EXPECT_EQ(ReadShimVersion(ext_, manifest["version"]), "1.2.3");
  EXPECT_EQ(ReadShimVersion(ext_, "1.2.30"), "1.2.30");

  const auto before = Snapshot();
  ASSERT_TRUE(Patch());
  EXPECT_EQ(Snapshot(), before);

  // A new shim: new files, a new wrapper query and a new suffix on the same base.
  SetShim("// shim v2\n");
  // The manifest now names the wrapper and the extended version, so this run needs the originals
  // from the state. Taking them from the manifest would wrap the wrapper and give the version a
  // fifth component.
  ASSERT_TRUE(Patch());
  EXPECT_EQ(Manifest()["version"], "1.2.3." + Suffix());
  EXPECT_NE(Read("js/ombrix-sw.js").find(HashHex8(shim_text_)), std::string::npos);
  EXPECT_EQ(Manifest()["background"]["service_worker"], "js/ombrix-sw.js");
}

TEST_F(ShimPatchTest, AVersionGrownByAComponentIsNewNotThePatchedOne) {
  // A folder's refreshed copy keeps the shim's state while its manifest is
  // the folder's own again; the extension's version went from 1.2 to 1.2.7.
  const auto writeVersion = [&](const std::string& version) {
    WriteManifest(R"({"name": "n", "version": ")" + version + R"(", "background": {"service_worker": "bg.js"}})");
  };
  Write(ext_ / "bg.js", "");
  writeVersion("1.2");
  ASSERT_TRUE(Patch());
  EXPECT_EQ(Manifest()["version"], "1.2." + Suffix());
  // 1.2.7 looks like 1.2 with a suffix, so the shape of a version cannot decide whether it was
  // patched; the recorded extendedVersion has to. 1.3 covers a version that does not start with
  // the old one.
  for (const std::string version : {"1.2.7", "1.3"}) {
    SCOPED_TRACE(version);
    writeVersion(version);
    ASSERT_TRUE(Patch());
    EXPECT_EQ(Manifest()["version"], version + "." + Suffix());
    EXPECT_EQ(ReadShimVersion(ext_, Manifest()["version"]), version);
    ASSERT_TRUE(Patch());  // the patched manifest again: the same version
    EXPECT_EQ(Manifest()["version"], version + "." + Suffix());
  }
  // A state written before the patched version was kept.
  Write(ext_ / "ombrix-shim" / "state.json", R"({"service_worker": "bg.js", "version": "1.3"})");
  // Without extendedVersion, the stored version plus one more component is taken for a patched
  // one: 1.3.9 gives 1.3, while 1.4 does not start with 1.3 and stays.
  EXPECT_EQ(ReadShimVersion(ext_, "1.3.9"), "1.3");
  EXPECT_EQ(ReadShimVersion(ext_, "1.4"), "1.4");
}

TEST_F(ShimPatchTest, ModuleWorkerAndBackgroundScripts) {
  WriteManifest(R"({"name": "n", "version": "1.2.3.4",
                    "background": {"service_worker": "sw.js", "type": "module", "scripts": ["a.js"]}})");
  Write(ext_ / "sw.js", "");
  ASSERT_TRUE(Patch());
  const std::string hash = HashHex8(shim_text_);
  // Module workers cannot use importScripts, so the wrapper uses import statements, which are
  // evaluated in the order written.
  EXPECT_EQ(Read("ombrix-sw.js"), "import \"/ombrix-shim/shim.js?v=" + hash + "\";\nimport \"./sw.js\";\n");
  const json manifest = Manifest();
  EXPECT_EQ(manifest["background"]["scripts"], json::parse(R"(["ombrix-shim/shim.js", "a.js"])"));
  EXPECT_EQ(manifest["version"], "1.2.3.4");  // four components: never extended
  EXPECT_EQ(Read("ombrix-shim/state.json"), "{\n  \"service_worker\": \"sw.js\"\n}");

  const auto before = Snapshot();
  ASSERT_TRUE(Patch());  // the scripts already start with the shim
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ShimPatchTest, ManifestWithoutBackgroundAndWithByteOrderMark) {
  WriteManifest("\xEF\xBB\xBF{\"name\": \"n\", \"version\": \"1.0\"}");
  ASSERT_TRUE(Patch());
  EXPECT_EQ(Read("ombrix-shim/state.json"), "{}");
  const std::string text = Read("manifest.json");
  EXPECT_NE(static_cast<unsigned char>(text[0]), 0xEF);
  const json manifest = Manifest();
  EXPECT_EQ(manifest["version"], "1.0");
  EXPECT_EQ(manifest["content_scripts"], json::parse(R"([{"all_frames": true, "js": ["ombrix-shim/cs.js"],
      "match_about_blank": true, "matches": ["<all_urls>"], "run_at": "document_start"}])"));
}

TEST_F(ShimPatchTest, ContentScriptEntryGoesFirstOnce) {
  const std::string entry = R"({"run_at": "document_start", "matches": ["<all_urls>"], "match_about_blank": true,
                                "js": ["ombrix-shim/cs.js"], "all_frames": true})";
  const json own = json::parse(R"({"js": ["own.js"], "matches": ["https://*/*"]})");
  // When the first entry already equals the shim's, the file is left alone, even with another shim
  // entry behind it. Otherwise old shim entries are taken out, the exact entry goes to the front
  // and the others keep their order. A value that is not an array is discarded.
  struct Row {
    const char* what;
    std::string content_scripts;
    json expected_rest;  // the entries after the shim's
    bool rewritten;
  } rows[] = {
      {"missing", "", json::array(), true},
      {"an object", R"(, "content_scripts": {"js": ["x.js"]})", json::array(), true},
      {"old entry in the middle", R"(, "content_scripts": [{"js": ["a.js"]}, {"js": ["ombrix-shim/cs.js"]}, )" +
                                      own.dump() + "]",
       json::array({json::parse(R"({"js": ["a.js"]})"), own}), true},
      {"already first", R"(, "content_scripts": [)" + entry + R"(, {"js": ["ombrix-shim/cs.js"]}])",
       json::array({json::parse(R"({"js": ["ombrix-shim/cs.js"]})")}), false},
      {"first with an extra member",
       R"(, "content_scripts": [{"all_frames": true, "js": ["ombrix-shim/cs.js"], "match_about_blank": true,
            "matches": ["<all_urls>"], "run_at": "document_start", "world": "MAIN"}])",
       json::array(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string text = R"({"name": "n", "version": "1")" + row.content_scripts + "}";
    WriteManifest(text);
    ASSERT_TRUE(Patch());
    const json scripts = Manifest()["content_scripts"];
    ASSERT_TRUE(scripts.is_array());
    EXPECT_EQ(scripts[0], json::parse(entry));
    EXPECT_EQ(json(std::vector<json>(scripts.begin() + 1, scripts.end())), row.expected_rest);
    EXPECT_EQ(Read("manifest.json") != text, row.rewritten);
  }
}

// Pages are matched by file extension in any letter case. A page that already loads the shim's
// path, even with a different query, gets no second tag, and _metadata is skipped at any depth.
TEST_F(ShimPatchTest, PagesOutsideShimAndMetadataFolders) {
  WriteManifest(R"({"name": "n", "version": "1"})");
  Write(ext_ / "a" / "Options.HTM", "<!DOCTYPE html><HEAD class=\"x\"><p>");
  Write(ext_ / "b.html", "<header>only</header>");
  Write(ext_ / "done.html", "<script src=\"/ombrix-shim/shim.js?v=1\"></script>");
  Write(ext_ / "_metadata" / "m.html", "<head>");
  Write(ext_ / "x" / "_metadata" / "deep.html", "<head>");
  Write(ext_ / "ombrix-shim" / "own.html", "<head>");
  Write(ext_ / "notes.txt", "<head>");
  ASSERT_TRUE(Patch());
  EXPECT_EQ(Read("a/Options.HTM"), std::string("<!DOCTYPE html><HEAD class=\"x\">") + kTag + "<p>");
  EXPECT_EQ(Read("b.html"), kTag + std::string("<header>only</header>"));
  EXPECT_EQ(Read("done.html"), "<script src=\"/ombrix-shim/shim.js?v=1\"></script>");
  EXPECT_EQ(Read("_metadata/m.html"), "<head>");
  EXPECT_EQ(Read("x/_metadata/deep.html"), "<head>");
  EXPECT_EQ(Read("ombrix-shim/own.html"), "<head>");
  EXPECT_EQ(Read("notes.txt"), "<head>");
}

TEST_F(ShimPatchTest, WorkersThatCannotBeWrappedAreLeftAlone) {
  // The state file comes with the extension's own files, so it is no more
  // trusted than the manifest: an absolute path in it must not lead outside.
  Write(temp_ / "outside" / "victim.js", "");
  Write(ext_ / "ombrix-shim" / "state.json",
        "{\"service_worker\": \"" + (temp_ / "outside" / "victim.js").string() + "\"}");
  // The first name points at an existing file outside the folder, missing.js at nothing, and
  // C:/bg.js has a drive prefix. A worker that cannot be wrapped does not make the patch fail.
  for (const char* worker : {"../outside/victim.js", "missing.js", "js\\\\bg.js", "ombrix-sw.js", "C:/bg.js"}) {
    SCOPED_TRACE(worker);
    WriteManifest(std::string(R"({"name": "n", "version": "1", "background": {"service_worker": ")") + worker +
                  "\"}}");
    ASSERT_TRUE(Patch());
    EXPECT_FALSE(fs::exists(ext_ / "ombrix-sw.js"));
    EXPECT_FALSE(fs::exists(temp_ / "outside" / "ombrix-sw.js"));
    // The row starting with j is written with a JSON escape, so its parsed value has one backslash
    // where the manifest text has two.
    EXPECT_EQ(Manifest()["background"]["service_worker"], worker[0] == 'j' ? "js\\bg.js" : worker);
  }
}

TEST_F(ShimPatchTest, FailuresWriteNothingOrStopEarly) {
  EXPECT_FALSE(Patch());  // no manifest
  WriteManifest("[1, 2]");
  EXPECT_FALSE(Patch());
  WriteManifest("{\"name\": ");
  EXPECT_FALSE(Patch());
  EXPECT_FALSE(fs::exists(ext_ / "ombrix-shim"));

  WriteManifest(R"({"name": "n", "version": "1"})");
  fs::remove(shim_src_ / "listeners.js");
  EXPECT_FALSE(Patch());
  EXPECT_FALSE(fs::exists(ext_ / "ombrix-shim" / "shim.js"));
  Write(shim_src_ / "listeners.js", "// shared\n");
  // shim.js is already in place when the missing cs.js stops the run. State and manifest come
  // later, which keeps the manifest from naming shim files that were not written.
  fs::remove(shim_src_ / "cs.js");
  EXPECT_FALSE(Patch());
  EXPECT_TRUE(fs::exists(ext_ / "ombrix-shim" / "shim.js"));
  EXPECT_FALSE(fs::exists(ext_ / "ombrix-shim" / "state.json"));
  EXPECT_EQ(Read("manifest.json"), R"({"name": "n", "version": "1"})");
}

}  // namespace
}  // namespace quorl
