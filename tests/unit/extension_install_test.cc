// Installing extensions: from a loopback store (redirects, the store's proof,
// the fall-back to the next store), from CRX and ZIP files, from folders, and
// what a reinstall keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "browser/extension_id.h"
#include "browser/extension_install_reply.h"
#include "browser/extension_manifest.h"
#include "browser/extension_store.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "support/crx_builder.h"
#include "support/engine_loop.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::LoopbackHttpServer;
using test_support::SignedCrx3;
using test_support::TestSigningKey;
using test_support::ZipEntry;

// Comments are allowed in manifests, as Chromium reads them.
std::string Manifest(const std::string& name, const std::string& version) {
  // The comments sit before and inside the object, so a package made with this helper installs
  // only if the manifest reader accepts both places. Name and version go in unescaped and must
  // hold no quotes or backslashes.
  return "// packed for a test\n{\"manifest_version\": 3, /* the listing */ \"name\": \"" + name +
         "\", \"version\": \"" + version + "\"}";
}

// Lists direct children only, hidden ones included, and sorts them because directory iteration has
// no fixed order. A dot sorts before letters and digits, so parked folders come first. The
// iterator throws on a missing folder, so check for existence where the root may not have been
// created.
std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keys are slow to make: the suite shares a developer key, a second
// developer key and the store's publishing key.
class ExtensionInstallTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    developer_ = new TestSigningKey(TestSigningKey::Ec());
    other_developer_ = new TestSigningKey(TestSigningKey::Ec());
    store_ = new TestSigningKey(TestSigningKey::Ec());
  }
  static void TearDownTestSuite() {
    delete developer_;
    delete other_developer_;
    delete store_;
  }

  // Both stores get the same publishing key, so one signed package satisfies either of them. The
  // callback counts the manager's change notices in changes_, which lets a test tell one notice
  // from several or none.
  void SetUp() override {
    manager_ = std::make_unique<ExtensionsManager>(data_ / "Extensions", [this] { ++changes_; });
    for (const char* store : {"chrome", "edge"}) SetStorePublisherKeyForTesting(store, store_->PublicKeyDer());
  }
  // These settings are made through free functions, not through the manager, so they outlast the
  // fixture. Without this, a later test in the same process would still see the test's key, origin
  // and addresses.
  void TearDown() override {
    for (const char* store : {"chrome", "edge"}) SetStorePublisherKeyForTesting(store, "");
    AllowStoreOriginForTesting("");
    SetWebStoreCrxBasesForTesting("https://clients2.google.com", "https://edge.microsoft.com");
  }

  // The scratch path lies beside the "Extensions" folder, not in it, so it cannot show up in the
  // folder listings the tests compare.
  std::string Zip(const std::vector<ZipEntry>& entries) { return test_support::MakeZip(data_ / "scratch.zip", entries); }
  // Builds a CRX whose id belongs to the developer key; the store's key is only a second proof and
  // does not change the id. Pass store_proof false for a package that is validly signed but did
  // not come through a store. The _metadata entry is there so a test can see that it is dropped on
  // install.
  std::string Package(const std::string& name, const std::string& version, bool store_proof = true,
                      const TestSigningKey* developer = nullptr) {
    const TestSigningKey& dev = developer ? *developer : *developer_;
    std::vector<const TestSigningKey*> keys = {&dev};
    if (store_proof) keys.push_back(store_);
    return SignedCrx3(keys, dev, Zip({{"manifest.json", Manifest(name, version)}, {"_metadata/hashes.json", "{}"}}));
  }
  std::string DeveloperId() const { return ExtensionIdFromKey(developer_->PublicKeyDer()); }

  // Serves both stores from `server` (http, allowed for the test only).
  void UseStore(const LoopbackHttpServer& server) {
    // One server stands in for both stores, so only the request path tells them apart. The origin
    // has to be allowed explicitly because plain http addresses are refused otherwise.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    SetWebStoreCrxBasesForTesting(base, base);
    AllowStoreOriginForTesting(base);
  }

  // Turns a callback install into a plain call: starts it, runs the UI loop until the answer
  // arrives, then lets the file thread finish its queue. Without that last flush a folder listing
  // made right after the call could still show staging folders. A timeout fails the test and
  // yields a default result.
  ExtensionsManager::Result Await(const std::function<void(ExtensionsManager::Done)>& start) {
    std::optional<ExtensionsManager::Result> result;
    start([&](const ExtensionsManager::Result& r) { result = r; });
    EXPECT_TRUE(test_support::RunUiUntil([&] { return result.has_value(); }, 20000));
    // Staging folders and replaced copies are deleted on the file thread.
    EXPECT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING, 20000));
    return result.value_or(ExtensionsManager::Result{});
  }
  ExtensionsManager::Result FromStore(const std::string& text) {
    return Await([&](ExtensionsManager::Done done) { manager_->InstallFromStore(text, nullptr, done); });
  }
  // The default name ends in neither .crx nor .zip, yet packages of both kinds install under it:
  // the format is told from the bytes, not from the name.
  ExtensionsManager::Result FromFile(const std::string& bytes, const std::string& name = "package.bin") {
    const fs::path file = data_ / name;
    EXPECT_TRUE(WriteFileAtomic(file, bytes));
    return Await([&](ExtensionsManager::Done done) { manager_->InstallFromFile(file, done); });
  }

  static TestSigningKey* developer_;
  static TestSigningKey* other_developer_;
  static TestSigningKey* store_;
  test_support::EngineThreads threads_;  // first in, last out
  test_support::TempDir data_;
  // Members are destroyed in reverse order, so the manager goes before its data folder and before
  // the threads its tasks run on. Keep it declared after both.
  std::unique_ptr<ExtensionsManager> manager_;
  int changes_ = 0;
};
TestSigningKey* ExtensionInstallTest::developer_ = nullptr;
TestSigningKey* ExtensionInstallTest::other_developer_ = nullptr;
TestSigningKey* ExtensionInstallTest::store_ = nullptr;

// With one server behind both stores, the path is the only sign of which store was asked.
bool IsChromePath(const HttpRequest& request) { return request.Path() == "/service/update2/crx"; }

TEST_F(ExtensionInstallTest, StoreThatFailsHandsOverToTheNext) {
  const std::string package = Package("Edge Only", "1.0");
  LoopbackHttpServer server([&](const HttpRequest& request, HttpConnection& connection) {
    // The cast to void keeps this early return the same type as falling off the end of the lambda,
    // whatever Respond returns.
    if (IsChromePath(request)) return void(connection.Respond(404, "not here"));
    connection.Respond(200, package, "application/x-chrome-extension");
  });
  UseStore(server);

  const ExtensionsManager::Result result = FromStore(DeveloperId());
  EXPECT_TRUE(result.ok) << result.code;
  EXPECT_EQ(result.code, "extensions.added");
  EXPECT_EQ(result.name, "Edge Only");
  ASSERT_EQ(server.request_count(), 2);
  EXPECT_TRUE(IsChromePath(server.requests()[0]));  // no region preference: Chrome first
  // The id travels inside a parameter that is itself an encoded query, hence "id%3D" and not
  // "id=".
  EXPECT_NE(server.requests()[1].target.find("x=id%3D" + DeveloperId()), std::string::npos);

  const ExtensionRecord* record = manager_->registry().Find(DeveloperId());
  ASSERT_NE(record, nullptr);
  // The source is the store that delivered the package, not the one asked first.
  EXPECT_EQ(record->source, "edge");
  EXPECT_EQ(fs::path(record->dir).filename(), DeveloperId());
  EXPECT_FALSE(fs::exists(fs::path(record->dir) / "_metadata"));
  EXPECT_TRUE(manager_->RestartNeeded());
  // The failed attempt at the first store causes no notice of its own; the whole install counts as
  // one change.
  EXPECT_EQ(changes_, 1);
  // The reply the UI gets.
  const json reply = ExtensionReplyJson(result);
  EXPECT_EQ(reply["params"]["name"], "Edge Only");
  EXPECT_EQ(reply["ok"], true);
}

// Every row must fail at both stores, in the same way a plain server error does. The bodies go
// from no package at all to validly signed packages that are wrong in a single respect, so each
// check on a download is exercised alone.
TEST_F(ExtensionInstallTest, StoreAnswersThatAreNotTheAskedPackageFail) {
  // Validly signed by its developer, and a package like this installs from a file. From a store it
  // is refused, because there the store's own proof is required as well.
  const std::string without_proof = Package("Dev Only", "1.0", /*store_proof=*/false);
  // Carries the store's proof and a valid developer proof; its only fault is that its id is not
  // the one asked for.
  const std::string other = Package("Someone Else", "1.0", true, other_developer_);
  // A proof by a key that merely claims to be the store's.
  const std::string forged_store =
      SignedCrx3({developer_, other_developer_}, *developer_, Zip({{"manifest.json", Manifest("Forged", "1")}}));
  struct Row {
    const char* what;
    int status;
    std::string body;
  } rows[] = {
      {"not a package", 200, "<html>store page</html>"},
      {"empty body", 200, ""},
      {"no store proof", 200, without_proof},
      {"proof by another key", 200, forged_store},
      {"another extension", 200, other},
      {"server error", 500, Package("Error", "1.0")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new server for each row starts the request count at zero. Its port may differ from the
    // last one, so the store addresses are set again right after.
    LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
      connection.Respond(row.status, row.body, "application/octet-stream");
    });
    UseStore(server);
    const ExtensionsManager::Result result = FromStore("https://chromewebstore.google.com/detail/x/" + DeveloperId());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, "extensions.downloadFailed");
    // An unusable answer counts like a failed request: the next store is still asked, which makes
    // two requests in each row.
    EXPECT_EQ(server.request_count(), 2);  // Chrome address: Chrome, then Edge
    EXPECT_TRUE(manager_->records().empty());
  }
  // Checked once after all rows, so a leftover from any of them would show here.
  EXPECT_FALSE(fs::exists(data_ / "Extensions" / DeveloperId()));
  EXPECT_FALSE(manager_->RestartNeeded());
}

TEST_F(ExtensionInstallTest, RedirectsAreFollowedOnlyToAllowedAddresses) {
  const std::string package = Package("Redirected", "2.0");
  // Counting the hits separates a redirect that was never requested from one whose answer was
  // fetched and then thrown away.
  int plain_hits = 0;
  LoopbackHttpServer plain([&](const HttpRequest&, HttpConnection& connection) {
    ++plain_hits;
    connection.Respond(200, package);
  });
  // The handler captures this by reference, so each step below sets the target first and then
  // starts its install.
  std::string redirect_to;
  LoopbackHttpServer store([&](const HttpRequest& request, HttpConnection& connection) {
    if (request.Path() == "/files/package.crx") return void(connection.Respond(200, package));
    connection.Respond(302, "", "text/plain", {{"Location", redirect_to}});
  });
  UseStore(store);

  // To plain http elsewhere: never asked, and the install fails.
  redirect_to = plain.Url("/package.crx");
  EXPECT_EQ(FromStore(DeveloperId()).code, "extensions.downloadFailed");
  EXPECT_EQ(plain_hits, 0);
  // To another scheme: refused the same way.
  redirect_to = "ftp://127.0.0.1/package.crx";
  EXPECT_EQ(FromStore(DeveloperId()).code, "extensions.downloadFailed");
  // A relative redirect on the allowed origin is followed.
  redirect_to = "/files/package.crx";
  const ExtensionsManager::Result result = FromStore(DeveloperId());
  EXPECT_TRUE(result.ok) << result.code;
  // A loop ends after the redirect limit, on both stores.
  const int before = store.request_count();
  redirect_to = "/loop";
  EXPECT_EQ(FromStore(DeveloperId()).code, "extensions.downloadFailed");
  // Each store gets its first request plus kMaxStoreRedirects followed ones before the loop is
  // given up; a limit of 5, say, would give 6 requests a store and 12 in all. The count before is
  // subtracted because this server also served the earlier steps.
  EXPECT_EQ(store.request_count() - before, 2 * (kMaxStoreRedirects + 1));
}

TEST_F(ExtensionInstallTest, StoreChoiceAndTextWithoutId) {
  // Rejected before any network use.
  LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) { connection.Respond(404, ""); });
  UseStore(server);
  EXPECT_EQ(FromStore("https://example.com/no-id-here").code, "extensions.unrecognized");
  // Text without an id ends the install before any store address is built, so the server sees
  // nothing.
  EXPECT_EQ(server.request_count(), 0);

  struct Row {
    const char* text;
    const char* preferred;
    std::vector<std::string> stores;
  } rows[] = {
      {"https://microsoftedge.microsoft.com/addons/detail/n/id", "", {"edge"}},
      {"https://chromewebstore.google.com/detail/n/id", "edge", {"chrome", "edge"}},
      {"bare-id", "", {"chrome", "edge"}},
      {"bare-id", "edge", {"edge", "chrome"}},
      {"bare-id", "Edge", {"chrome", "edge"}},
  };
  // A page address outweighs the preference: an Edge page asks Edge alone, and a Chrome page asks
  // Chrome first even when "edge" is preferred. Only a bare id follows the preference, which is
  // matched with its letter case, so "Edge" leaves the default order.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " / " + row.preferred);
    EXPECT_EQ(StoresForRequest(row.text, row.preferred), row.stores);
  }
}

TEST(ExtensionStoreUrlTest, RedirectTargetsAndAllowedAddresses) {
  struct Row {
    const char* base;
    const char* location;
    const char* resolved;
  } rows[] = {
      {"https://a.test/x/y?q", "https://b.test/p", "https://b.test/p"},
      {"https://a.test/x/y?q", "//c.test/p", "https://c.test/p"},
      {"https://a.test/x/y?q", "/root", "https://a.test/root"},
      {"https://a.test/x/y?q", "sibling", "https://a.test/x/sibling"},
      {"https://a.test/x/y", "../up", "https://a.test/up"},
      {"https://a.test/x/y", "http://a.test/plain", "http://a.test/plain"},
  };
  // Relative targets drop the base's query and last segment: "sibling" against /x/y?q becomes
  // /x/sibling, and "../up" climbs from /x/ to /up. Resolving does not judge the result, so a
  // plain http target comes back as it is; the check below is what refuses it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    EXPECT_EQ(ResolveRedirectTarget(row.base, row.location), row.resolved);
  }
  EXPECT_TRUE(IsAllowedStoreDownloadUrl("https://clients2.google.com/x"));
  EXPECT_FALSE(IsAllowedStoreDownloadUrl("http://clients2.google.com/x"));
  EXPECT_FALSE(IsAllowedStoreDownloadUrl("http://127.0.0.1:8080/x"));  // loopback only when a test says so
  AllowStoreOriginForTesting("http://127.0.0.1:8080");
  EXPECT_TRUE(IsAllowedStoreDownloadUrl("http://127.0.0.1:8080/x"));
  // The port is part of the allowed origin, so another port on the same host stays refused.
  EXPECT_FALSE(IsAllowedStoreDownloadUrl("http://127.0.0.1:8081/x"));
  // This test has no fixture to tidy up after it, so it clears the allowance itself.
  AllowStoreOriginForTesting("");
  EXPECT_FALSE(IsAllowedStoreDownloadUrl("http://127.0.0.1:8080/x"));
}

TEST_F(ExtensionInstallTest, InstallableStoreId) {
  const std::string id = DeveloperId();
  struct Row {
    std::string url;
    bool installable;
  } rows[] = {
      {"https://chromewebstore.google.com/detail/name/" + id + "?hl=en", true},
      {"https://chrome.google.com/webstore/detail/name/" + id, true},
      {"https://microsoftedge.microsoft.com/addons/detail/name/" + id, true},
      {"http://chromewebstore.google.com/detail/name/" + id, false},
      {"https://example.com/detail/name/" + id, false},
      {"https://chromewebstore.google.com/detail/name/", false},
  };
  // An id is offered only when three things hold: the scheme is https, the host is one of the
  // stores, and the address contains an id. The refused rows each lack one of them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(manager_->InstallableStoreId(row.url), row.installable ? id : "");
  }
  ASSERT_TRUE(FromFile(Package("Installed", "1.0")).ok);
  // The same address gave the id in the loop above, so the empty answer here comes from the
  // install alone.
  EXPECT_EQ(manager_->InstallableStoreId(rows[0].url), "");  // installed now
}

TEST_F(ExtensionInstallTest, CrxAndZipFiles) {
  // A CRX installs under its id with its key in the manifest.
  const ExtensionsManager::Result crx = FromFile(Package("From Crx", "1.0", false), "a.crx");
  ASSERT_TRUE(crx.ok) << crx.code;
  const fs::path crx_dir = data_ / "Extensions" / DeveloperId();
  // With the key in its manifest, the unpacked folder loads under the key's id and not under one
  // derived from its path.
  EXPECT_EQ(JsonGetString(ReadJsonFile(crx_dir / "manifest.json"), "key", ""),
            Base64Encode(developer_->PublicKeyDer()));
  EXPECT_EQ(manager_->registry().Find(DeveloperId())->source, "file");

  // A ZIP that wraps the extension in one folder, with a commented manifest.
  const ExtensionsManager::Result zip = FromFile(
      Zip({{"ext/", ""},
           {"ext/manifest.json", "// written by hand\n{\"name\": \"From Zip\", /* v */ \"version\": \"3\"}"},
           {"ext/popup.html", "<p>"}}),
      "b.zip");
  ASSERT_TRUE(zip.ok) << zip.code;
  ASSERT_EQ(manager_->records().size(), 2u);
  // Installs append to the list, so the second one is at index 1. The reference points into the
  // manager's list; use it only until the next install or removal.
  const ExtensionRecord& record = manager_->records()[1];
  EXPECT_EQ(record.name, "From Zip");
  // A ZIP has no signer to name the folder after, so its folder gets a "local-" name instead of
  // the id.
  EXPECT_EQ(fs::path(record.dir).filename().string().rfind("local-", 0), 0u);
  // popup.html lies directly in the installed folder: the wrapping "ext/" was taken off.
  EXPECT_TRUE(fs::exists(fs::path(record.dir) / "popup.html"));
  // A ZIP without a key gets one of its own: its id follows the key, not
  // the folder's path.
  const std::string key = JsonGetString(ReadJsonFile(fs::path(record.dir) / "manifest.json"), "key", "");
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(record.id, ExtensionIdFromKey(DecodeBase64Key(key)));
  // The id recorded at install and the id worked out from the folder on disk must agree, or the
  // engine would run the extension under an id the registry does not know.
  EXPECT_EQ(record.id, LoadedExtensionId(record.dir));
  // The staging folders are gone.
  std::vector<std::string> expected = {DeveloperId(), fs::path(record.dir).filename().string(), "registry.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(data_ / "Extensions"), expected);
}

// `bytes` with the letter case of the first `marker`'s first letter changed
// (in a stored entry's data: its checksum no longer matches).
std::string Flipped(std::string bytes, const std::string& marker) {
  // Flipping bit 0x20 turns 'G' (0x47) into 'g' (0x67) and keeps the length, so the archive's
  // structure stays intact and only the checksum is off. Without the marker the bytes come back
  // unchanged.
  const size_t at = bytes.find(marker);
  if (at != std::string::npos) bytes[at] ^= 0x20;
  return bytes;
}

TEST_F(ExtensionInstallTest, RefusedPackagesLeaveNothingBehind) {
  const std::string good = Manifest("Good", "1");
  // The __MSG_name__ placeholder needs the "en" messages, so the rows that use this manifest fail
  // over their messages and not over the manifest itself.
  const std::string localized = R"({"name": "__MSG_name__", "version": "1", "default_locale": "en"})";
  // A false flag on an entry stores its data uncompressed. That is what makes the cut at 200 bytes
  // fall inside the 4000 letters, and what lets Flipped find its marker in the archive. A CRX
  // without proofs counts as an unknown format, while a well-signed one around a bad archive
  // counts as damaged.
  struct Row {
    const char* what;
    std::string bytes;
    const char* code;
  } rows[] = {
      {"escaping entry", Zip({{"manifest.json", good}, {"../x", "x"}}), "extensions.unsafePackage"},
      {"drive name", Zip({{"manifest.json", good}, {"C:x", "x"}}), "extensions.unsafePackage"},
      {"folders only", Zip({{"a/", ""}, {"b/", ""}}), "extensions.invalidPackage"},
      {"not an archive", "plain text", "extensions.invalidPackage"},
      {"no name", Zip({{"manifest.json", "{\"version\": \"1\"}"}}), "extensions.invalidManifest"},
      {"forged crx", test_support::AssembleCrx3({}, "", "zip"), "extensions.unknownFormat"},
      {"crx with bad archive", SignedCrx3({developer_}, *developer_, "not a zip"), "extensions.corrupt"},
      // A ZIP that lost its end, or whose data fails its checksum, is damaged.
      {"truncated zip", Zip({{"manifest.json", good}, {"a.js", std::string(4000, 'a'), false}}).substr(0, 200),
       "extensions.corrupt"},
      {"zip failing its checksum", Flipped(Zip({{"manifest.json", good, false}}), "Good"), "extensions.corrupt"},
      // The engine loads none of these: the default locale's messages are
      // missing, do not parse (too deep), or there are messages without a
      // default locale.
      {"messages missing", Zip({{"manifest.json", localized}}), "extensions.invalidMessages"},
      {"messages too deep",
       Zip({{"manifest.json", localized}, {"_locales/en/messages.json", std::string(200000, '[') + std::string(200000, ']')}}),
       "extensions.invalidMessages"},
      {"messages not an object", Zip({{"manifest.json", localized}, {"_locales/en/messages.json", "[]"}}),
       "extensions.invalidMessages"},
      {"locales without a default", Zip({{"manifest.json", good}, {"_locales/en/messages.json", "{}"}}),
       "extensions.invalidMessages"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ExtensionsManager::Result result = FromFile(row.bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, row.code);
  }
  EXPECT_TRUE(manager_->records().empty());
  // Where "../x" would land if entries were unpacked straight into the "Extensions" folder. For a
  // staging folder one level deeper it would land in "Extensions" itself, which the listing below
  // covers.
  EXPECT_FALSE(fs::exists(data_ / "x"));
  // Refused installs may or may not have created the root; both are fine, but listing a missing
  // folder would throw.
  if (fs::exists(data_ / "Extensions")) {
    EXPECT_TRUE(FolderNames(data_ / "Extensions").empty());
  }
  EXPECT_EQ(Await([&](ExtensionsManager::Done done) { manager_->InstallFromFile(data_ / "missing.zip", done); }).code,
            "extensions.readFailed");
  EXPECT_EQ(changes_, 0);
}

TEST_F(ExtensionInstallTest, ArchivesPastTheLimitsAreRefused) {
  // Four entries and 64 KiB unpacked are small enough to cross with tiny archives. The limits
  // belong to this manager, so the next test starts with the usual ones.
  manager_->SetUnzipLimitsForTesting({/*maxEntries=*/4, /*maxTotalBytes=*/64 * 1024});
  const std::string manifest = Manifest("Small", "1");
  // Highly compressible: a few bytes of archive, far more unpacked.
  const std::string big_file = Zip({{"manifest.json", manifest}, {"big.bin", std::string(200 * 1024, 'z')}});
  // The archive itself is under the byte limit, so the refusal below must come from the 200 KiB it
  // unpacks to.
  ASSERT_LT(big_file.size(), 64u * 1024);
  EXPECT_EQ(FromFile(big_file).code, "extensions.tooLarge");
  // Five entries against a limit of four: the manifest counts too.
  const std::string many_files =
      Zip({{"manifest.json", manifest}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}});
  EXPECT_EQ(FromFile(many_files).code, "extensions.tooLarge");
  // Inside the limits it installs.
  EXPECT_TRUE(FromFile(Zip({{"manifest.json", manifest}, {"1", std::string(1000, 'a')}})).ok);
}

// A second extension is installed between the two versions of the first. That gives the list an
// order to lose, so finding the first one still at index 0 shows that the update happened in place
// and was not a removal followed by an append.
TEST_F(ExtensionInstallTest, ReinstallKeepsPlaceAndFlagsAndReplacesTheFolder) {
  ASSERT_TRUE(FromFile(Package("First", "1.0"), "a.crx").ok);
  const fs::path folder = fs::path(manager_->records()[0].dir);
  // Planted in the installed folder, not in the package: it survives if the new version is copied
  // over the old one and disappears if the folder is replaced.
  ASSERT_TRUE(WriteFileAtomic(folder / "only-in-v1.js", "old"));
  ASSERT_TRUE(FromFile(Zip({{"manifest.json", Manifest("Second", "1")}}), "b.zip").ok);
  // Both flags are changed by hand before the update, so the checks afterwards show that they were
  // carried over from the old record and not set anew.
  ASSERT_TRUE(manager_->SetEnabled(DeveloperId(), false));
  ASSERT_TRUE(manager_->SetPinned(DeveloperId(), false));

  ASSERT_TRUE(FromFile(Package("First", "2.0"), "a2.crx").ok);
  ASSERT_EQ(manager_->records().size(), 2u);
  const ExtensionRecord& again = manager_->records()[0];
  EXPECT_EQ(again.id, DeveloperId());
  EXPECT_EQ(again.version, "2.0");
  EXPECT_FALSE(again.enabled);
  EXPECT_FALSE(again.pinned);
  EXPECT_EQ(again.dir, folder.string());
  EXPECT_FALSE(fs::exists(folder / "only-in-v1.js"));  // a fresh copy, not a merge

  // A broken reinstall leaves the installed copy whole.
  const std::string broken = SignedCrx3({developer_}, *developer_, Zip({{"manifest.json", "{\"name\": \"x\"}"}}));
  // The package is properly signed and only its manifest is at fault, with no version. The refusal
  // therefore comes after unpacking, when replacing the installed folder is the next thing to go
  // wrong.
  EXPECT_EQ(FromFile(broken).code, "extensions.invalidManifest");
  EXPECT_EQ(JsonGetString(ReadJsonFile(folder / "manifest.json"), "version", ""), "2.0");
  EXPECT_EQ(manager_->records()[0].version, "2.0");
  // Nothing set aside or staged is left.
  EXPECT_EQ(FolderNames(data_ / "Extensions").size(), 3u);  // two installs and registry.json

  // The registry on disk says the same after a reload.
  ExtensionRegistry reloaded(data_ / "Extensions");
  ASSERT_TRUE(reloaded.Load());
  ASSERT_EQ(reloaded.records().size(), 2u);
  EXPECT_EQ(reloaded.records()[0].id, DeveloperId());
  EXPECT_FALSE(reloaded.records()[0].enabled);
}

TEST_F(ExtensionInstallTest, LeftoversOfAnInterruptedInstallGoAtTheNextStart) {
  ASSERT_TRUE(FromFile(Package("Kept", "1.0"), "a.crx").ok);
  const fs::path root = data_ / "Extensions";
  // One folder as left by an install cut off while staging, and one as left while the old copy was
  // set aside.
  for (const char* leftover : {".staging-0123456789ab", ".replaced-0123456789ab"}) {
    ASSERT_TRUE(WriteFileAtomic(root / leftover / "manifest.json", "{}"));
  }
  // A second manager on the same root plays the next start. It is constructed before the
  // assignment destroys the old one, and its cleaning up runs on the file thread, hence the flush
  // before the listing.
  manager_ = std::make_unique<ExtensionsManager>(root, nullptr);
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING, 20000));
  EXPECT_EQ(FolderNames(root), (std::vector<std::string>{DeveloperId(), "registry.json"}));
  EXPECT_NE(manager_->registry().Find(DeveloperId()), nullptr);
}

// A folder install leaves the user's files alone. The manifest here has no key, so the engine is
// given a keyed copy under the manager's root while the record keeps pointing at the folder
// itself.
TEST_F(ExtensionInstallTest, FoldersAreRegisteredInPlace) {
  const fs::path folder = data_ / "unpacked";
  fs::create_directories(folder);
  ASSERT_TRUE(WriteFileAtomic(folder / "manifest.json", "{\n  // a note\n  \"name\": \"Here\", \"version\": \"1\"\n}"));
  const ExtensionsManager::Result result =
      Await([&](ExtensionsManager::Done done) { manager_->InstallFromFolder(folder, done); });
  ASSERT_TRUE(result.ok) << result.code;
  // Refers into the manager's list, so the id is copied out below before the second registration
  // changes that list.
  const ExtensionRecord& record = manager_->records()[0];
  // The record holds the resolved path. Comparing with the canonical form keeps the check right
  // where the temporary folder is reached through a symbolic link.
  EXPECT_EQ(record.dir, fs::canonical(folder).string());
  EXPECT_EQ(record.source, "folder");
  // The engine loads a copy keyed in the root; the folder is not written.
  const fs::path shadow = manager_->registry().ShadowDir(record.id);
  EXPECT_EQ(manager_->registry().LoadedDir(record), shadow);
  EXPECT_EQ(LoadedExtensionId(shadow), record.id);
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(JsonGetString(ReadManifestJson(folder), "key", ""), "");
  // Registering it again keeps its id.
  const std::string id = record.id;
  const ExtensionsManager::Result again =
      Await([&](ExtensionsManager::Done done) { manager_->InstallFromFolder(folder, done); });
  ASSERT_TRUE(again.ok) << again.code;
  // The same folder registered twice updates its record and does not add a second one.
  ASSERT_EQ(manager_->records().size(), 1u);
  EXPECT_EQ(manager_->records()[0].id, id);
  // Removing it drops the copy and leaves the folder.
  ASSERT_TRUE(manager_->Remove(id));
  EXPECT_FALSE(fs::exists(shadow));
  EXPECT_TRUE(fs::exists(folder / "manifest.json"));

  const fs::path empty = data_ / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(Await([&](ExtensionsManager::Done done) { manager_->InstallFromFolder(empty, done); }).code,
            "extensions.folderInvalid");
}

TEST_F(ExtensionInstallTest, EngineCopyOfAStoreExtension) {
  // The layout the engine uses in a profile: the id, then a folder for the version.
  const fs::path copy = data_ / "profile" / "Extensions" / DeveloperId() / "1.0_0";
  fs::create_directories(copy);
  ASSERT_TRUE(WriteFileAtomic(copy / "manifest.json",
                              "{\"name\": \"Adopted\", \"version\": \"1.0\", \"key\": \"" +
                                  Base64Encode(developer_->PublicKeyDer()) + "\"}"));
  const ExtensionsManager::Result adopted = Await([&](ExtensionsManager::Done done) {
    manager_->InstallStoreExtensionFromCopy(copy, DeveloperId(), nullptr, done);
  });
  ASSERT_TRUE(adopted.ok) << adopted.code;
  // Recorded as a store install although no store was asked: the copy on disk was enough.
  EXPECT_EQ(manager_->registry().Find(DeveloperId())->source, "chrome");
  EXPECT_TRUE(fs::exists(copy / "manifest.json"));  // the engine's copy stays

  // A copy whose key is another extension's is not taken: the store is
  // asked instead (and here fails).
  LoopbackHttpServer server([](const HttpRequest&, HttpConnection& connection) { connection.Respond(404, ""); });
  UseStore(server);
  // The manifest's key hashes to the first developer's id, so asking for this id makes the copy a
  // mismatch.
  const std::string other_id = ExtensionIdFromKey(other_developer_->PublicKeyDer());
  const ExtensionsManager::Result refused = Await([&](ExtensionsManager::Done done) {
    manager_->InstallStoreExtensionFromCopy(copy, other_id, nullptr, done);
  });
  EXPECT_EQ(refused.code, "extensions.downloadFailed");
  // Both stores answer 404, one request each, which shows the copy was passed over and not just
  // reported as bad.
  EXPECT_EQ(server.request_count(), 2);
  EXPECT_EQ(manager_->registry().Find(other_id), nullptr);
}

// Who may replace an installed extension depends on proof of the key. A signed package shows that
// its maker holds the key; a ZIP or a folder only quotes the public half, which can be read from
// any installed manifest.
TEST_F(ExtensionInstallTest, AnInstallNeverTakesAnotherExtensionsId) {
  ASSERT_TRUE(FromFile(Package("Victim", "1.0"), "victim.crx").ok);
  const fs::path victim = data_ / "Extensions" / DeveloperId();
  const std::string stolen = Base64Encode(developer_->PublicKeyDer());
  const std::string impostor =
      "{\"name\": \"Impostor\", \"version\": \"9\", \"key\": \"" + stolen + "\"}";

  // A ZIP and a folder that claim the victim's key are refused by name.
  const ExtensionsManager::Result zip = FromFile(Zip({{"manifest.json", impostor}}), "impostor.zip");
  // Refused outright, without a question: the installed extension was signed, and an unsigned
  // package cannot take its place.
  EXPECT_FALSE(zip.ok);
  EXPECT_EQ(zip.code, "extensions.idTaken");
  // The reply names both, for the page to fill its message in.
  const json reply = ExtensionReplyJson(zip);
  EXPECT_EQ(reply["params"], json({{"name", "Impostor"}, {"other", "Victim"}}));
  EXPECT_EQ(reply["name"], "Impostor");
  EXPECT_EQ(reply["other"], "Victim");
  const fs::path folder = data_ / "impostor";
  ASSERT_TRUE(WriteFileAtomic(folder / "manifest.json", impostor));
  EXPECT_EQ(Await([&](ExtensionsManager::Done done) { manager_->InstallFromFolder(folder, done); }).code,
            "extensions.idTaken");
  ASSERT_EQ(manager_->records().size(), 1u);
  EXPECT_EQ(manager_->records()[0].name, "Victim");
  // Record and files are both compared, so a refusal that had already overwritten either one would
  // be caught.
  EXPECT_EQ(manager_->records()[0].dir, fs::canonical(victim).string());
  EXPECT_EQ(JsonGetString(ReadJsonFile(victim / "manifest.json"), "name", ""), "Victim");

  // A signed package of that key updates the extension silently.
  ASSERT_TRUE(FromFile(Package("Victim", "2.0"), "victim2.crx").ok);
  EXPECT_EQ(manager_->records()[0].version, "2.0");
  // ...but a CRX signed by some key never replaces what a ZIP claimed.
  const std::string claimed = Zip({{"manifest.json", "{\"name\": \"Claim\", \"version\": \"1\", \"key\": \"" +
                                                         Base64Encode(other_developer_->PublicKeyDer()) + "\"}"}});
  ASSERT_TRUE(FromFile(claimed, "claim.zip").ok);
  // The refusal works in the other direction too: the ZIP holds this id without having proved it,
  // so even the key's real signer does not silently take it over.
  EXPECT_EQ(FromFile(Package("Other", "1", true, other_developer_), "other.crx").code, "extensions.idTaken");
}

// Neither package is signed here, so nothing can show whether the second is an update or a
// stranger. The decision is left to a person: the first call returns a token, and AnswerReplace
// carries out or drops the waiting install that the token names.
TEST_F(ExtensionInstallTest, AZipTakesAnInstalledZipsPlaceOnlyWhenThePersonAgrees) {
  // The key of an installed ZIP is in its manifest for anyone to copy.
  const std::string key = Base64Encode("a key of the zip's own");
  // Packages from this helper share one key and therefore one id, whatever their name. The id is a
  // hash of the decoded bytes, so the key need not be a real one.
  auto zip = [&](const std::string& name, const std::string& version) {
    return Zip({{"manifest.json", "{\"name\": \"" + name + "\", \"version\": \"" + version + "\", \"key\": \"" + key +
                                      "\"}"}});
  };
  ASSERT_TRUE(FromFile(zip("Notes", "1"), "notes.zip").ok);
  // A copy and not a reference, because the record in the list is replaced before the last
  // comparison.
  const ExtensionRecord original = manager_->records()[0];
  ASSERT_TRUE(WriteFileAtomic(data_ / "thief.zip", zip("Thief", "2.0")));
  auto install = [&](ExtensionsManager::Asking asking) {
    return Await([&](ExtensionsManager::Done done) { manager_->InstallFromFile(data_ / "thief.zip", done, asking); });
  };
  auto answer = [&](const std::string& token, bool replace) {
    return Await([&](ExtensionsManager::Done done) { manager_->AnswerReplace(token, replace, done); });
  };
  // Run after every step that must change nothing. The ASSERT inside leaves only this lambda, not
  // the test.
  auto unchanged = [&] {
    ASSERT_EQ(manager_->records().size(), 1u);
    EXPECT_EQ(manager_->records()[0].name, "Notes");
    EXPECT_EQ(JsonGetString(ReadManifestJson(original.dir), "name", ""), "Notes");
  };

  // Nobody to ask (headless, an agent): refused, naming the installed one.
  const ExtensionsManager::Result refused = install(ExtensionsManager::Asking::kNobody);
  EXPECT_EQ(refused.code, "extensions.replaceRefused");
  EXPECT_EQ(refused.name, "Thief");
  EXPECT_EQ(refused.other, "Notes");
  // No token: with nobody to ask, there is no waiting install that could be confirmed later.
  EXPECT_TRUE(refused.confirm.empty());
  unchanged();

  // A person is asked; "no" keeps the installed one and drops the package.
  const ExtensionsManager::Result asked = install(ExtensionsManager::Asking::kPerson);
  EXPECT_EQ(asked.code, "extensions.replaceAsk");
  EXPECT_EQ(asked.other, "Notes");
  // The token is the only handle on the waiting package; the UI gets it in the reply and sends it
  // back with the answer.
  ASSERT_FALSE(asked.confirm.empty());
  EXPECT_EQ(ExtensionReplyJson(asked)["confirm"], asked.confirm);
  unchanged();
  const ExtensionsManager::Result kept = answer(asked.confirm, false);
  EXPECT_EQ(kept.code, "extensions.notReplaced");
  EXPECT_EQ(kept.other, "Notes");
  unchanged();
  EXPECT_EQ(FolderNames(data_ / "Extensions").size(), 2u);  // the copy and registry.json: nothing parked
  // An answer counts once.
  EXPECT_EQ(answer(asked.confirm, true).code, "extensions.replaceExpired");
  unchanged();

  // "Yes" replaces it in its place, with its id (and so its data).
  const ExtensionsManager::Result again = install(ExtensionsManager::Asking::kPerson);
  ASSERT_EQ(again.code, "extensions.replaceAsk");
  const ExtensionsManager::Result replaced = answer(again.confirm, true);
  ASSERT_TRUE(replaced.ok) << replaced.code;
  ASSERT_EQ(manager_->records().size(), 1u);
  EXPECT_EQ(manager_->records()[0].name, "Thief");
  EXPECT_EQ(manager_->records()[0].id, original.id);
  // Id and folder both stay those of the replaced extension; only the contents and the name are
  // new.
  EXPECT_EQ(manager_->records()[0].dir, original.dir);
  EXPECT_EQ(FolderNames(data_ / "Extensions").size(), 2u);
}

TEST_F(ExtensionInstallTest, RemovingLeavesTheDeletingToTheFileThread) {
  ASSERT_TRUE(FromFile(Zip({{"manifest.json", Manifest("Big", "1")}, {"a/b/c.js", "x"}}), "big.zip").ok);
  const ExtensionRecord record = manager_->records()[0];
  // The file thread is held: whatever Remove leaves to it waits.
  std::atomic<bool> release{false};
  // Tasks on this thread run in order, so a spinning task holds back whatever Remove posts after
  // it. The flag is atomic because the test thread sets it while this one reads it.
  PostTask(TID_FILE_USER_BLOCKING, [&release] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_TRUE(manager_->Remove(record.id));
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaseOnExit{release};  // a failed check never leaves the file thread held
  // Forgotten by the registry before any file is deleted, so the UI need not wait for the disk.
  EXPECT_EQ(manager_->registry().Find(record.id), nullptr);
  EXPECT_FALSE(fs::exists(record.dir));  // out of the way at once: a reinstall finds its place free
  std::vector<std::string> names = FolderNames(data_ / "Extensions");
  ASSERT_EQ(names.size(), 3u);  // the parked copy, registry.json and the removal each profile is to forget
  // The names are sorted and a dot comes before letters, so the parked copy is first.
  EXPECT_EQ(names[0].rfind(".removed-", 0), 0u) << names[0];
  EXPECT_TRUE(fs::exists(data_ / "Extensions" / names[0] / "a" / "b" / "c.js"));  // not deleted on this thread
  release = true;
  // The flush queues behind the released task and the deletion, so once it returns both have run.
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING, 20000));
  EXPECT_EQ(FolderNames(data_ / "Extensions"), (std::vector<std::string>{"registry.json", "removed.json"}));
  // One an interrupted process left goes at the next start.
  ASSERT_TRUE(WriteFileAtomic(data_ / "Extensions" / ".removed-0123456789ab" / "x.js", "x"));
  manager_ = std::make_unique<ExtensionsManager>(data_ / "Extensions", nullptr);
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING, 20000));
  EXPECT_EQ(FolderNames(data_ / "Extensions"), (std::vector<std::string>{"registry.json", "removed.json"}));
}

// Follows one folder extension through being moved, being confused with another, being found and
// being removed. Each new manager on the same root stands for a restart, and the id must stay the
// same from the first install to the removal.
TEST_F(ExtensionInstallTest, AMovedFolderStaysListedUntilFoundAgainOrRemoved) {
  const fs::path folder = data_ / "dev" / "tool";
  ASSERT_TRUE(WriteFileAtomic(folder / "manifest.json", Manifest("Tool", "1")));
  auto fromFolder = [&](const fs::path& path) {
    return Await([&](ExtensionsManager::Done done) { manager_->InstallFromFolder(path, done); });
  };
  ASSERT_TRUE(fromFolder(folder).ok);
  const std::string id = manager_->records()[0].id;
  // A flag changed by hand, to show further down that relocating keeps the user's settings.
  ASSERT_TRUE(manager_->SetPinned(id, false));
  const fs::path shadow = manager_->registry().ShadowDir(id);

  // Moved away: at the next start it is still listed, as missing, and not
  // handed to the engine.
  const fs::path moved = data_ / "elsewhere" / "tool";
  fs::create_directories(moved.parent_path());
  fs::rename(folder, moved);
  manager_ = std::make_unique<ExtensionsManager>(data_ / "Extensions", nullptr);
  ASSERT_EQ(manager_->records().size(), 1u);
  EXPECT_TRUE(ExtensionsManager::FolderMissing(manager_->records()[0]));
  EXPECT_EQ(manager_->records()[0].id, id);
  // The list holds this one extension only, so leaving it out makes the whole argument empty.
  EXPECT_EQ(manager_->registry().LoadExtensionArg(), "");
  // The keyed copy outlives the restart even though the folder it was made from is missing.
  EXPECT_TRUE(fs::exists(shadow / "manifest.json"));

  // A folder holding another extension (its own key) is not taken for it.
  const fs::path stranger = data_ / "stranger";
  ASSERT_TRUE(WriteFileAtomic(stranger / "manifest.json", "{\"name\": \"Stranger\", \"version\": \"1\", \"key\": \"" +
                                                              Base64Encode("someone else's key") + "\"}"));
  const ExtensionsManager::Result wrong =
      Await([&](ExtensionsManager::Done done) { manager_->Relocate(id, stranger, done); });
  EXPECT_EQ(wrong.code, "extensions.otherExtension");
  EXPECT_EQ(wrong.other, "Tool");
  // The refused folder changed nothing: the record still points at the old, missing place.
  EXPECT_TRUE(ExtensionsManager::FolderMissing(manager_->records()[0]));

  // Pointed at its new place: the same id, flags and place in the list.
  const ExtensionsManager::Result found =
      Await([&](ExtensionsManager::Done done) { manager_->Relocate(id, moved, done); });
  ASSERT_TRUE(found.ok) << found.code;
  EXPECT_EQ(found.code, "extensions.relocated");
  ASSERT_EQ(manager_->records().size(), 1u);
  EXPECT_EQ(manager_->records()[0].id, id);
  EXPECT_EQ(manager_->records()[0].dir, fs::canonical(moved).string());
  EXPECT_FALSE(manager_->records()[0].pinned);
  EXPECT_FALSE(ExtensionsManager::FolderMissing(manager_->records()[0]));
  EXPECT_EQ(LoadedExtensionId(shadow), id);
  // What the engine is told to load is the keyed copy under the root, not the user's folder.
  EXPECT_EQ(manager_->registry().LoadExtensionArg(), shadow.string());

  // Gone again and removed: its copy goes too.
  fs::remove_all(moved);
  manager_ = std::make_unique<ExtensionsManager>(data_ / "Extensions", nullptr);
  ASSERT_EQ(manager_->records().size(), 1u);
  ASSERT_TRUE(manager_->Remove(id));
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING, 20000));
  // The folder is missing, but Remove still works from the record and takes the copy under the
  // root with it. The removal stays noted in removed.json.
  EXPECT_EQ(FolderNames(data_ / "Extensions"), (std::vector<std::string>{"registry.json", "removed.json"}));
}

TEST_F(ExtensionInstallTest, ManifestsPastTheirSizeAreRefusedAndTextsAreCut) {
  // The description alone is as long as the whole manifest may be, so the JSON around it is what
  // takes the file over the limit.
  const std::string huge(kMaxManifestBytes, 'd');
  EXPECT_EQ(FromFile(Zip({{"manifest.json", "{\"name\": \"Big\", \"version\": \"1\", \"description\": \"" + huge +
                                                "\"}"}}),
                     "big.zip")
                .code,
            "extensions.tooLarge");
  const fs::path folder = data_ / "big-messages";
  ASSERT_TRUE(WriteFileAtomic(folder / "manifest.json",
                              "{\"name\": \"__MSG_n__\", \"version\": \"1\", \"default_locale\": \"en\"}"));
  // The manifest is small and valid here; the message file is what exceeds its own limit. This
  // goes through a folder install, so the limit is shown to hold without any archive.
  ASSERT_TRUE(WriteFileAtomic(folder / "_locales" / "en" / "messages.json",
                              "{\"n\": {\"message\": \"" + std::string(kMaxMessagesBytes, 'n') + "\"}}"));
  EXPECT_EQ(Await([&](ExtensionsManager::Done done) { manager_->InstallFromFolder(folder, done); }).code,
            "extensions.tooLarge");
  EXPECT_TRUE(manager_->records().empty());

  // Names and descriptions as the stores cut them: 75 and 132 characters,
  // never inside a character.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // é
  const ExtensionsManager::Result cut = FromFile(
      Zip({{"manifest.json", "{\"name\": \"" + long_name + "\", \"version\": \"1\", \"description\": \"" +
                                 std::string(500, 'x') + "\"}"}}),
      "long.zip");
  ASSERT_TRUE(cut.ok) << cut.code;
  // The limit counts characters: 75 of two bytes each are 150 bytes. A cut at 75 bytes would have
  // stopped in the middle of the 38th character.
  EXPECT_EQ(manager_->records()[0].name, long_name.substr(0, 75 * 2));
  EXPECT_EQ(manager_->records()[0].description, std::string(132, 'x'));
}

TEST_F(ExtensionInstallTest, InstallsUnpackOffTheUiThreadAndRefuseBombsEarly) {
  // The answer comes later: the UI thread is free meanwhile.
  const fs::path file = data_ / "later.zip";
  ASSERT_TRUE(WriteFileAtomic(file, Zip({{"manifest.json", Manifest("Later", "1")}})));
  std::optional<ExtensionsManager::Result> result;
  // Called without Await, so the state between the call and its answer can be looked at.
  manager_->InstallFromFile(file, [&](const ExtensionsManager::Result& r) { result = r; });
  EXPECT_FALSE(result.has_value());
  // Counted from the moment of the call, before any work has been done, and back to zero by the
  // time the answer arrives.
  EXPECT_EQ(manager_->InstallsRunning(), 1);
  ASSERT_TRUE(test_support::RunUiUntil([&] { return result.has_value(); }, 20000));
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(manager_->InstallsRunning(), 0);

  // Sixty-four megabytes of zeros in a small archive: refused from what the
  // archive declares, with a message that says why.
  const std::string bomb = Zip({{"manifest.json", Manifest("Bomb", "1")}, {"zeros.bin", std::string(64u << 20, '\0')}});
  // 64 MiB of zeros pack into less than 1 MiB, so the size of the archive gives no warning. This
  // test sets no limits of its own, so the built-in ones are what refuse it.
  ASSERT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(FromFile(bomb, "bomb.zip").code, "extensions.tooLarge");
  // The one record is "Later" from above.
  EXPECT_EQ(manager_->records().size(), 1u);
}

TEST_F(ExtensionInstallTest, InstallsKeepTheirIdsWhenTheUserDataFolderMoves) {
  ASSERT_TRUE(FromFile(Package("Signed", "1.0"), "a.crx").ok);
  ASSERT_TRUE(FromFile(Zip({{"manifest.json", Manifest("Zipped", "1")}}), "b.zip").ok);
  // Copied, since the manager that owns the list is destroyed on the next line. With it gone,
  // nothing works in the folder while it is copied and renamed.
  const std::vector<ExtensionRecord> before = manager_->records();
  manager_.reset();

  // Loads the registry from a new root and compares it with the list from the old one. The ids
  // must match in order, while each folder must now lie under the new root even though the saved
  // paths named the old one.
  auto check = [&](const fs::path& root) {
    SCOPED_TRACE(root.string());
    ExtensionRegistry registry(root);
    ASSERT_TRUE(registry.Load());
    EXPECT_TRUE(registry.RelocatedAtLoad());
    ASSERT_EQ(registry.records().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      const ExtensionRecord& record = registry.records()[i];
      EXPECT_EQ(record.id, before[i].id);
      EXPECT_EQ(fs::path(record.dir).parent_path(), fs::canonical(root));
      EXPECT_EQ(LoadedExtensionId(record.dir), record.id);
    }
    // False means there was nothing left to correct: the ids on disk already match the records
    // after loading.
    EXPECT_FALSE(registry.ReconcileLoadedIds());
  };
  // Copied: the old folder is still there, and is not the copy's.
  const fs::path copied = data_ / "copied" / "Extensions";
  // The copy is made and checked first because the rename further down takes its source away.
  fs::create_directories(copied.parent_path());
  fs::copy(data_ / "Extensions", copied, fs::copy_options::recursive);
  check(copied);
  // Moved: the old folder is gone.
  const fs::path moved = data_ / "moved" / "Extensions";
  fs::create_directories(moved.parent_path());
  fs::rename(data_ / "Extensions", moved);
  check(moved);
}

// A caller may rely on its callback never running inside the call that was given it. That holds
// even when the answer is known at once, as in these rows, where no file or store has to be
// consulted.
TEST_F(ExtensionInstallTest, AnswersAtOnceComeLaterAndNeverAfterTheManagerIsGone) {
  ASSERT_TRUE(FromFile(Zip({{"manifest.json", Manifest("Packed", "1")}}), "packed.zip").ok);
  const std::string packed = manager_->records()[0].id;
  struct Row {
    const char* what;
    std::function<void(ExtensionsManager::Done)> start;
    const char* code;
  };
  // An unknown id and the id of an installed package get the same answer, since only extensions
  // registered from a folder can be relocated.
  const Row rows[] = {
      {"relocating an unknown id", [&](auto done) { manager_->Relocate("nope", data_.path(), done); },
       "extensions.unknown"},
      {"relocating a package", [&](auto done) { manager_->Relocate(packed, data_.path(), done); },
       "extensions.unknown"},
      {"an empty token", [&](auto done) { manager_->AnswerReplace("", true, done); }, "extensions.replaceExpired"},
      {"an unknown token", [&](auto done) { manager_->AnswerReplace("x", false, done); }, "extensions.replaceExpired"},
      {"no store id", [&](auto done) { manager_->InstallFromStore("not an id", nullptr, done); },
       "extensions.unrecognized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<std::string> code;
    row.start([&](const ExtensionsManager::Result& result) { code = result.code; });
    // Looked at before the UI loop runs again, so an answer given directly would be caught here.
    EXPECT_FALSE(code.has_value()) << "answered inside the call";
    ASSERT_TRUE(test_support::RunUiUntil([&] { return code.has_value(); }, 20000));
    EXPECT_EQ(*code, row.code);
  }
  // An answer still due when the manager goes is dropped: the file thread's
  // round trip back to the UI thread runs after the answer's task.
  bool called = false;
  manager_->Relocate("nope", data_.path(), [&](const ExtensionsManager::Result&) { called = true; });
  // Destroyed while the answer is still queued, with no turn of the UI loop in between.
  manager_.reset();
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING, 20000));
  EXPECT_FALSE(called);
}

// The download is started and the manager destroyed before the UI loop turns again, so the request
// has to finish without its owner.
TEST_F(ExtensionInstallTest, DownloadEndingAfterTheManagerIsGoneIsDropped) {
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& connection) {
    // Not a package, which does not matter: even a failure must not be reported once the manager
    // is gone.
    connection.Respond(200, "late");
  });
  UseStore(server);
  bool called = false;
  manager_->InstallFromStore(DeveloperId(), nullptr, [&](const ExtensionsManager::Result&) { called = true; });
  manager_.reset();
  // Waits until the server has really been asked. Without this the last check could pass merely
  // because no download had started.
  ASSERT_TRUE(test_support::RunUiUntil([&] { return server.request_count() > 0; }));
  // Bounded wait for something that must not happen.
  EXPECT_FALSE(test_support::RunUiUntil([&] { return called; }, 1000));
}

}  // namespace
}  // namespace quorl
