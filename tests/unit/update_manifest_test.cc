/*
 * Checks the manifest parser, the download URL filter, version comparison and the SHA-256 helpers
 * on fixed inputs, without any network. Many tests loop over rows of input and expected answer,
 * and SCOPED_TRACE puts the row into the failure message. The manifest tests start from the object
 * ManifestWith builds and then extend or spoil it by key. Two version tests share kOrdered, which
 * is sorted from lowest to highest, so the indexes alone give the expected result. File digests
 * are compared with literal values or with a one-shot OpenSSL hash computed here.
 */
#include "browser/update_manifest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorl {
namespace {

// Leaves out "download" and "notes", which are optional; tests that need them add them by key
// afterwards. The date is fixed because the first test compares it literally.
json ManifestWith(const std::string& version, const std::string& page) {
  return {{"version", version}, {"page", page}, {"date", "2026-01-02"}};
}

TEST(UpdateManifestTest, AcceptsAndRejectsByVersionAndPage) {
  struct Row {
    std::string version;
    std::string page;
    bool valid;
    const char* probes;
  };
  // "1.2.3-" is 6 bytes and the filler 34, which makes 40, the longest version accepted; one more
  // "a" gives 41 and must be refused.
  const std::string forty = "1.2.3-" + std::string(34, 'a');
  const Row rows[] = {
      {"1.2", "https://example.com/r", true, "short core, no download"},
      {"1.2.3-rc+7", "https://example.com/r", true, "build metadata after a prerelease"},
      {forty, "https://example.com/r", true, "exactly 40 bytes"},
      {forty + "a", "https://example.com/r", false, "41 bytes"},
      {"v1.2.3", "https://example.com/r", false, "leading v is not stripped here"},
      {"1.2.3+7", "https://example.com/r", false, "plus inside the core"},
      {"1.2.", "https://example.com/r", false, "trailing dot"},
      {"1234567890.0", "https://example.com/r", false, "ten-digit part"},
      {"", "https://example.com/r", false, "no version"},
      {"1.0-../../x", "https://example.com/r", false, "separator in the prerelease"},
      {"1.0-a\\b", "https://example.com/r", false, "backslash in the prerelease"},
      {"1.0-a b", "https://example.com/r", false, "blank in the prerelease"},
      {"1.0-beta_2.x", "https://example.com/r", true, "underscore and dots are folder-safe"},
      {"1.2", "", false, "no page"},
      {"1.2", "http://localhost:8080/r", true, "loopback page"},
      {"1.2", "http://example.com/r", false, "plain http elsewhere"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probes);
    const std::optional<UpdateManifest> manifest = ParseUpdateManifest(ManifestWith(row.version, row.page));
    EXPECT_EQ(manifest.has_value(), row.valid);
    if (manifest) {
      // The version is kept as written: "1.2.3-rc+7" must come back with its "+7", although
      // NormalizeVersion would cut it off.
      EXPECT_EQ(manifest->version, row.version);
      EXPECT_EQ(manifest->date, "2026-01-02");
      EXPECT_TRUE(manifest->downloadUrl.empty());
      EXPECT_TRUE(manifest->sha256Url.empty());
    }
  }
  // The root has to be an object; an array or a bare string gives an empty optional.
  EXPECT_FALSE(ParseUpdateManifest(json::array()));
  EXPECT_FALSE(ParseUpdateManifest(json("1.2")));
  // Members of the wrong type read as absent.
  EXPECT_FALSE(ParseUpdateManifest({{"version", 1.2}, {"page", "https://e.com"}}));
}

// A bad download does not spoil the manifest. It still parses, and the two URLs simply come back
// empty.
TEST(UpdateManifestTest, KeepsDownloadOnlyWhenBothUrlsAreAllowed) {
  struct Row {
    json download;
    bool kept;
  };
  const Row rows[] = {
      {{{"url", "https://e.com/setup"}, {"sha256Url", "https://e.com/setup.sha256"}}, true},
      {{{"url", "http://127.0.0.1:9/setup"}, {"sha256Url", "http://localhost/sum"}}, true},
      {{{"url", "https://e.com/setup"}, {"sha256Url", "ftp://e.com/sum"}}, false},
      {{{"url", "https://e.com/setup"}}, false},
      {{{"url", 5}, {"sha256Url", "https://e.com/sum"}}, false},
      {json::array(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.download.dump());
    json value = ManifestWith("2.0", "https://e.com");
    value["download"] = row.download;
    const std::optional<UpdateManifest> manifest = ParseUpdateManifest(value);
    // Has to stop the test on failure, because the lines below dereference the optional.
    ASSERT_TRUE(manifest);
    EXPECT_EQ(!manifest->downloadUrl.empty(), row.kept);
    // The URLs are kept or dropped as a pair. In the row that has only "url", a valid downloadUrl
    // must still be cleared because its checksum URL is absent.
    EXPECT_EQ(manifest->downloadUrl.empty(), manifest->sha256Url.empty());
  }
}

// Exercises the limits together: 24 keys, 12 lines for a key and 400 bytes for a line. Whatever
// goes past a limit is dropped or cut, and the manifest still parses.
TEST(UpdateManifestTest, NotesAreBoundedByKeysLinesAndBytes) {
  json value = ManifestWith("2.0", "https://e.com");
  json notes = json::object();
  // The zero padding makes text order equal number order. Without it "k10" would sort before "k2",
  // and the expected cut after k24 would not hold.
  for (int i = 0; i < 30; ++i) notes["k" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = {"x"};
  notes["a-key-of-17-bytes"] = {"skipped"};  // sorts first, does not count
  notes["k00"] = json::array();                // no strings: a key with no lines
  notes["k01"] = "not an array";              // skipped, does not count
  json lines = json::array();
  for (int i = 0; i < 15; ++i) lines.push_back("line" + std::to_string(i));
  // The list becomes line0, 7, line1, null, line2 and so on. The limit must count strings only:
  // counting these two entries as well would end the kept list at line9 instead of line11.
  lines.insert(lines.begin() + 1, 7);
  lines.insert(lines.begin() + 3, nullptr);
  lines.push_back(true);
  notes["k02"] = lines;
  notes["k03"] = {std::string(500, 'b')};
  // 399 ASCII bytes and a 3-byte character: a cut at 400 would split it.
  notes["k04"] = {std::string(399, 'c') + "\xE2\x82\xAC" + "tail"};
  value["notes"] = notes;

  const std::optional<UpdateManifest> manifest = ParseUpdateManifest(value);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->notes.size(), 24u);
  EXPECT_EQ(manifest->notes.count("a-key-of-17-bytes"), 0u);
  EXPECT_EQ(manifest->notes.count("k01"), 0u);
  EXPECT_TRUE(manifest->notes.at("k00").empty());
  EXPECT_EQ(manifest->notes.count("k24"), 1u);  // k00, k02..k24: 24 keys
  EXPECT_EQ(manifest->notes.count("k25"), 0u);
  const std::vector<std::string>& kept = manifest->notes.at("k02");
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_EQ(kept.front(), "line0");
  EXPECT_EQ(kept.back(), "line11");
  EXPECT_EQ(manifest->notes.at("k03")[0], std::string(400, 'b'));
  // The 3-byte character takes offsets 399 to 401, so the line ends in front of it at 399 bytes,
  // and "tail" is lost with it.
  EXPECT_EQ(manifest->notes.at("k04")[0], std::string(399, 'c'));
}

TEST(UpdateManifestTest, RoundTripsThroughItsJson) {
  json value = ManifestWith("2.0.1-beta.3", "https://e.com/r");
  value["notes"] = {{"en", {"Faster", "Safer"}}, {"zh-CN", {"\xE6\x9B\xB4\xE5\xBF\xAB"}}};
  value["download"] = {{"url", "https://e.com/s.bin"}, {"sha256Url", "https://e.com/s.sha256"}};
  const std::optional<UpdateManifest> manifest = ParseUpdateManifest(value);
  ASSERT_TRUE(manifest);
  // The second argument decides whether "download" is written. JSON objects compare by content, so
  // the order in which members were added does not matter.
  EXPECT_EQ(UpdateManifestJson(*manifest, true), value);
  json without = value;
  without.erase("download");
  EXPECT_EQ(UpdateManifestJson(*manifest, false), without);
}

TEST(UpdateManifestTest, EveryTruncatedManifestTextFailsCleanly) {
  const std::string text =
      R"({"version":"1.4.0","date":"d","page":"https://e.com/p","notes":{"en":["a"]},)"
      R"("download":{"url":"https://e.com/x","sha256Url":"https://e.com/x.sha256"}})";
  // The whole text must parse first; otherwise the prefixes below could fail for a reason other
  // than the cut.
  ASSERT_TRUE(ParseUpdateManifest(json::parse(text)));
  // The closing brace of the object is the last byte, so each shorter prefix, from the empty text
  // on, is incomplete JSON.
  for (size_t length = 0; length < text.size(); ++length) {
    SCOPED_TRACE(length);
    // With exceptions turned off, broken text yields a discarded value instead of a throw, and the
    // parser has to refuse that value too.
    const json parsed = json::parse(text.substr(0, length), nullptr, false);
    EXPECT_FALSE(ParseUpdateManifest(parsed));
  }
}

TEST(UpdateManifestTest, AllowedUrlsCheckTheHostNotATextPrefix) {
  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://updates.example.com/x", true},
      {"https://user@updates.example.com/x", true},
      {"https://", false},
      {"HTTPS://updates.example.com/x", false},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8123/x?y#z", true},
      {"http://localhost", true},
      {"http://localhost:65535/x", true},
      {"http://localhost.example/x", false},
      {"http://localhost.example.com:80/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost@evil.example/x", false},
      {"http://evil.example@localhost/x", false},
      {"http://localhost:abc/x", false},
      {"http://localhost:/x", false},
      {"http://localhost\\@evil.example/", false},
      {"http://LOCALHOST/x", false},
      {"http://example.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(IsAllowedUpdateUrl(row.url), row.allowed);
  }
}

// The worked order: each entry before the next.
const std::vector<std::string> kOrdered = {
    "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0",
};

// Pairs run both ways and include each entry with itself. The list shows that a numeric identifier
// ranks below a word (alpha.1 before alpha.beta), and that numbers compare by value (beta.2 before
// beta.11).
TEST(UpdateVersionTest, FollowsTheWorkedOrder) {
  for (size_t i = 0; i < kOrdered.size(); ++i) {
    for (size_t j = 0; j < kOrdered.size(); ++j) {
      SCOPED_TRACE(kOrdered[i] + " vs " + kOrdered[j]);
      EXPECT_EQ(CompareVersions(kOrdered[i], kOrdered[j]), i < j ? -1 : (i > j ? 1 : 0));
    }
  }
}

TEST(UpdateVersionTest, ComparesEdgeCases) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  const Row rows[] = {
      {"v1.2.3", "1.2.3", 0},
      {"V1.2.3", "1.2.3", 0},
      {"1.2.3+build.5", "1.2.3", 0},
      {"01.2", "1.2", 0},
      {"1.2", "1.2.0", 0},
      {"1.2.0.1", "1.2", 1},
      {"abc", "0.0.1", -1},
      {"abc", "xyz", 0},
      {"", "x", 0},
      {"1234567890.0", "0.0.1", -1},  // a ten-digit part makes the version invalid
      {"1.0.0-", "1.0.0", -1},        // a bare "-" is an (empty) prerelease
      {"1.0.0-2", "1.0.0-1234567890", -1},  // ten digits: alphanumeric, after numeric
      {"1.0-beta-2", "1.0-beta", 1},        // one identifier "beta-2"
      {"1.0.0-RC.1", "1.0.0-rc.1", -1},     // byte order: upper case first
      {"1.0.0-alpha.", "1.0.0-alpha", 1},   // empty identifier after a dot
      {"0.3.8", "0.3.9-beta", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(CompareVersions(row.a, row.b), row.expected);
    // Swapping the arguments must flip the sign, which also checks the rows from the other side; a
    // tie stays 0.
    EXPECT_EQ(CompareVersions(row.b, row.a), -row.expected);
  }
}

TEST(UpdateVersionTest, OrderIsAntisymmetricAndTransitive) {
  std::vector<std::string> versions = kOrdered;
  // The extras add ties in different spellings ("1", "1.0", "v1.0.0", "1.0.0+x") and several
  // invalid texts, where an inconsistent order is most likely to show. With kOrdered that makes 24
  // versions and 13824 triples.
  for (const char* extra : {"abc", "", "v1.0.0", "1.0.0+x", "1.0", "1", "0.9.9-z", "1.0.0-alpha.-",
                            "1.0.0-0", "1.0.0-00", "1.0.0-a.1.b", "1.0.0-", "1..0", "2.0-x-y"}) {
    versions.push_back(extra);
  }
  for (const std::string& a : versions) {
    for (const std::string& b : versions) {
      const int ab = CompareVersions(a, b);
      ASSERT_EQ(ab, -CompareVersions(b, a)) << a << " vs " << b;
      for (const std::string& c : versions) {
        const int bc = CompareVersions(b, c);
        const int ac = CompareVersions(a, c);
        if (ab <= 0 && bc <= 0) {
          ASSERT_LE(ac, 0) << a << " " << b << " " << c;
        }
        // Ties must carry over: "1" equals "1.0" and "1.0" equals "v1.0.0", so "1" has to equal
        // "v1.0.0".
        if (ab == 0 && bc == 0) {
          ASSERT_EQ(ac, 0) << a << " " << b << " " << c;
        }
      }
    }
  }
}

TEST(UpdateVersionTest, ParsesCoresAndNormalises) {
  std::vector<int> numbers;
  // Leading zeros are dropped, so "007" reads as 7. The limit is nine digits, not a value:
  // 1234567890 would fit a 32-bit int and is still refused.
  EXPECT_TRUE(ParseVersionCore("007.1.999999999", numbers));
  EXPECT_EQ(numbers, (std::vector<int>{7, 1, 999999999}));
  for (const char* bad : {"", ".1", "1.", "1..2", "1.a", "1.-1", "1234567890"}) {
    std::vector<int> ignored;
    EXPECT_FALSE(ParseVersionCore(bad, ignored)) << bad;
  }
  EXPECT_EQ(NormalizeVersion("v1.2-rc+b+c"), "1.2-rc");
  // Only one leading "v" is removed.
  EXPECT_EQ(NormalizeVersion("vv1"), "v1");
}

TEST(UpdateDigestTest, ExtractsTheFirstHexRun) {
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = digest;
  // An upper-case digest must come back in lower case, so callers can compare it directly with
  // FileSha256Hex.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  struct Row {
    std::string text;
    std::string expected;
  };
  // Only the first run of hex digits counts. In "sha256:" the run is "a256", four characters long,
  // so the result is empty even though a full digest follows.
  const Row rows[] = {
      {digest, digest},
      {digest + "  setup.bin\n", digest},
      {"  \"" + digest + "\"", digest},
      {upper, digest},
      {digest + "abcd", digest},               // a longer run gives its first 64
      {digest.substr(0, 63), ""},              // too short
      {digest.substr(0, 63) + " x", ""},
      {"sha256:" + digest, ""},                // the label's "a" starts the run
      {"", ""},
      {"zzzz", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ExtractSha256Hex(row.text), row.expected);
  }
}

std::string OneShotSha256(const std::string& bytes) {
  // Room for the largest digest OpenSSL can produce; length then says how many bytes were written,
  // 32 for SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first, the usual order of hex text.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

TEST(UpdateDigestTest, HashesFilesAcrossChunkBoundaries) {
  test_support::TempDir temp;
  auto write = [&](const std::string& name, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed on for hashing.
    std::ofstream(temp / name, std::ios::binary) << bytes;
    return temp / name;
  };
  EXPECT_EQ(FileSha256Hex(write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FileSha256Hex(write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 3145735 bytes, an odd size, so reading in chunks of any even size ends with a short one.
  std::string big(3 * (1 << 20) + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 11));
  EXPECT_EQ(FileSha256Hex(write("big", big)), OneShotSha256(big));
  // An unreadable file gives an empty string, which cannot be mistaken for an empty file: that one
  // has a real digest, checked above.
  EXPECT_EQ(FileSha256Hex(temp / "missing"), "");
}

}  // namespace
}  // namespace quorl
