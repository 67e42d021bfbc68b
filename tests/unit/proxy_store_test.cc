/*
 * Checks how a ProxyState becomes the text of proxy.json and is read back, and how its credentials
 * are sealed on the way. Most tests build a state with FullNode or FullState, write it with
 * ProxyStoreToJson and a CredentialProtector, and read it with ProxyStoreFromJson; others hand the
 * reader damaged text directly. The protector made by TestProtector has a fixed key, so values
 * sealed by one instance open with another. The last tests work on real files in a temporary
 * folder: the mode of the store file, and the key file that ForUserDataDir creates once and then
 * reuses.
 */
#include "browser/proxy_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/text_util.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

// Fills every byte of the key with one value, so two calls with the same fill give protectors that
// open each other's values, and a different fill stands for a foreign key.
CredentialProtector TestProtector(unsigned char fill = 7) {
  CredentialProtector::Key key;
  key.fill(fill);
  return CredentialProtector(key);
}

// Returns only the permission bits; the mask drops the file type that st_mode also holds. A failed
// stat is reported but does not end the test, and st starts zeroed so that the return value is not
// left to chance.
mode_t FileMode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// A node with every field away from its default.
ProxyNode FullNode() {
  // A field left at its default here would pass the round trip even if the writer and the reader
  // both forgot it. When ProxyNode gains a field, set it here and raise the key count in
  // RoundTripKeepsEveryField, which is now 35, one for each assignment below.
  ProxyNode n;
  n.id = "node-1";
  n.name = "🇯🇵 Tokyo 01";
  n.type = "vless";
  n.server = "jp.example.test";
  n.port = 443;
  n.username = "user";
  n.password = "pa+ss word/é";
  n.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  n.alter_id = 2;
  n.cipher = "auto";
  n.flow = "xtls-rprx-vision";
  n.plugin = "obfs-local";
  n.plugin_opts = "obfs=http";
  n.network = "ws";
  n.ws_host = "cdn.example.test";
  n.ws_path = "/ws";
  n.grpc_service_name = "svc";
  n.tls = true;
  n.sni = "sni.example.test";
  n.alpn = "h2,http/1.1";
  n.fingerprint = "chrome";
  n.insecure = true;
  n.reality_public_key = "pbk";
  n.reality_short_id = "sid";
  n.server_ports = "1000:2000";
  n.obfs = "salamander";
  n.obfs_password = "obfs-secret";
  n.up_mbps = 10;
  n.down_mbps = 20;
  n.congestion_control = "bbr";
  n.udp_relay_mode = "native";
  n.subscription_id = "sub-1";
  n.region = "JP";
  n.latency_ms = 123;
  n.tested_at = 1700000000123;
  return n;
}

ProxyState FullState() {
  ProxyState state;
  state.nodes.push_back(FullNode());
  // Sets only a few fields, so the round trip also covers defaults and empty credentials next to
  // the full node.
  ProxyNode plain;
  plain.id = "node-2";
  plain.server = "2001:db8::1";
  plain.port = 1080;
  // Set on purpose: the reader may fill in an empty region, and the state read back would then
  // differ from this one.
  plain.region = "US";
  state.nodes.push_back(plain);
  ProxySubscription sub;
  sub.id = "sub-1";
  sub.name = "Provider";
  sub.url = "https://sub.example.test/s?token=x";
  sub.enabled = false;
  sub.updated_at = 1;
  // These byte counts do not fit in 32 bits, whose unsigned maximum is 4294967295, so a narrower
  // type anywhere on the way would show up as a changed value.
  sub.upload_bytes = 5000000000;
  sub.download_bytes = 6000000000;
  sub.total_bytes = 7000000000;
  sub.expire_at = 1800000000;
  sub.auto_update_hours = 6;
  sub.last_error = "proxy.subFailed";
  sub.proxy_dns = {"https://dns.example.test/dns-query", "1.1.1.1"};
  sub.bootstrap_dns = "8.8.8.8";
  state.subscriptions.push_back(sub);
  state.default_proxy = "auto:JP";
  state.webrtc_protect = false;
  state.kill_switch = false;
  state.bypass = "localhost";
  return state;
}

// Pins the exact text, including key order, indentation and the lack of a final newline. A changed
// default or a new top-level key fails here first.
TEST(ProxyStore, DefaultStoreText) {
  EXPECT_EQ(ProxyStoreToJson(ProxyState(), TestProtector()),
            "{\n"
            "  \"bypass\": \"localhost, 127.0.0.1, ::1, *.local, <local>\",\n"
            "  \"default_proxy\": \"direct\",\n"
            "  \"kill_switch\": true,\n"
            "  \"nodes\": [],\n"
            "  \"subscriptions\": [],\n"
            "  \"version\": 1,\n"
            "  \"webrtc_protect\": true\n"
            "}");
}

TEST(ProxyStore, RoundTripKeepsEveryField) {
  const CredentialProtector protector = TestProtector();
  const ProxyState state = FullState();
  const std::string text = ProxyStoreToJson(state, protector);
  EXPECT_EQ(ProxyStoreFromJson(text, protector), state);

  // Every record carries all of its keys, defaults included.
  const json doc = *ParseJson(text);
  // The counts hold for the full node and the sparse one alike, so no key is left out for having
  // its default value.
  EXPECT_EQ(doc["nodes"][0].size(), 35u);
  EXPECT_EQ(doc["nodes"][1].size(), 35u);
  EXPECT_EQ(doc["subscriptions"][0].size(), 13u);
  EXPECT_EQ(doc["nodes"][1]["password"], "");  // an empty credential stays empty
  // Written node by node, the text is still the whole document's own
  // layout: keys in order, two blanks per level.
  EXPECT_EQ(text, JsonDump(doc, 2));
}

// The reader fills an empty region from the node's name: "香港 01" gives "HK", even though
// FullNode's server name begins with "jp.". A region that is already stored is kept, as the round
// trip shows.
TEST(ProxyStore, EmptyRegionIsDetectedOnRead) {
  ProxyState state;
  ProxyNode node = FullNode();
  node.region = "";
  node.name = "香港 01";
  state.nodes.push_back(node);
  const ProxyState read = ProxyStoreFromJson(ProxyStoreToJson(state, TestProtector()), TestProtector());
  ASSERT_EQ(read.nodes.size(), 1u);
  EXPECT_EQ(read.nodes[0].region, "HK");
}

TEST(ProxyStore, CredentialsAreSealedAtRest) {
  const CredentialProtector protector = TestProtector();
  const ProxyState state = FullState();
  const std::string text = ProxyStoreToJson(state, protector);
  // These three fields are the ones sealed. The username is not among them, which is why it can
  // still be read below with the wrong key.
  for (const std::string& secret : {state.nodes[0].password, state.nodes[0].uuid, state.nodes[0].obfs_password}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  const json node = (*ParseJson(text))["nodes"][0];
  for (const char* key : {"password", "uuid", "obfs_password"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(CredentialProtector::IsProtected(node[key].get<std::string>()));
  }
  // Sealing is randomised: the same store never gives the same text twice.
  EXPECT_NE(ProxyStoreToJson(state, protector), text);

  // Another key, or none, cannot open them: they stay exactly as stored,
  // and are written back so, never as "".
  for (const CredentialProtector& other_key : {TestProtector(9), CredentialProtector()}) {
    // Reading with the wrong key does not fail as a whole; the nodes load and only the sealed
    // fields stay closed.
    const ProxyState other = ProxyStoreFromJson(text, other_key);
    ASSERT_EQ(other.nodes.size(), 2u);
    EXPECT_EQ(other.nodes[0].password, node["password"]);
    EXPECT_EQ(other.nodes[0].uuid, node["uuid"]);
    EXPECT_EQ(other.nodes[0].obfs_password, node["obfs_password"]);
    EXPECT_EQ(other.nodes[0].username, "user");
    // All three come from the first node. The second node's credentials are empty, and empty
    // values are neither sealed nor counted as locked.
    EXPECT_EQ(LockedCredentialCount(other), 3);
    // A value that is still sealed must be written back unchanged. Sealing it a second time would
    // leave the right key with another sealed string instead of the password.
    const json rewritten = (*ParseJson(ProxyStoreToJson(other, other_key)))["nodes"][0];
    for (const char* key : {"password", "uuid", "obfs_password"}) EXPECT_EQ(rewritten[key], node[key]) << key;
    // And the right key still opens what was written back.
    EXPECT_EQ(ProxyStoreFromJson(ProxyStoreToJson(other, other_key), protector), state);
  }
}

TEST(ProxyStore, PlainAndDamagedCredentials) {
  const CredentialProtector protector = TestProtector();
  const std::string sealed = protector.Protect("secret");
  // Skips the seven characters of the "enc:v1:" prefix, since only what follows is Base64.
  std::string bytes = *Base64Decode(sealed.substr(7));
  bytes[14] ^= 1;  // one bit of the ciphertext
  const std::string tampered = "enc:v1:" + Base64Encode(bytes);
  struct Row { std::string stored; std::string expected; };
  // The prefixed values fail in different ways: altered content, nothing after the prefix,
  // characters outside the Base64 alphabet, and bytes that decode but do not open. Each comes back
  // exactly as stored, so a failed read cannot turn into a lost password at the next save.
  const Row rows[] = {
      {"plain-from-hand", "plain-from-hand"},      // a store written before protection
      {sealed, "secret"},
      // Values that do not open are kept as stored.
      {tampered, tampered},                        // the tag check fails
      {"enc:v1:", "enc:v1:"},
      {"enc:v1:!!!", "enc:v1:!!!"},
      {"enc:v1:" + Base64Encode(std::string(27, 'x')), "enc:v1:" + Base64Encode(std::string(27, 'x'))},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    // The extra pair of braces makes "nodes" an array holding one object. Keys that are not given
    // here take the reader's defaults.
    json doc = {{"nodes", {{{"id", "n"}, {"server", "h"}, {"port", 1}, {"password", row.stored}}}}};
    const ProxyState state = ProxyStoreFromJson(doc.dump(), protector);
    ASSERT_EQ(state.nodes.size(), 1u);
    EXPECT_EQ(state.nodes[0].password, row.expected);
  }
}

TEST(ProxyStore, ReaderFallbacksAndDrops) {
  const CredentialProtector protector = TestProtector();
  // Of the nine node entries two survive. The second "a" loses to the first, "b" has its port as a
  // string, "c", "d" and "f" have ports outside 1 to 65535, "e" has no server, and 7 is no object.
  // An invalid id is handled differently by kind: a subscription is dropped for it, while a node
  // is kept under a new id.
  const std::string text = R"({
    "default_proxy": 5, "webrtc_protect": 0, "kill_switch": false, "bypass": null,
    "subscriptions": [
      {"id": "ok", "proxy_dns": ["a", 1, null, "b"], "updated_at": 1.9e3, "expire_at": -2.5,
       "total_bytes": 1e300, "auto_update_hours": 7.9},
      {"id": "ok", "name": "duplicate"},
      {"id": "Bad Id"},
      "not an object"
    ],
    "nodes": [
      {"id": "a", "name": "one", "server": "h", "port": 1080.9, "region": "JP", "latency_ms": "5"},
      {"id": "a", "name": "duplicate", "server": "h", "port": 1},
      {"id": "b", "server": "h", "port": "1080"},
      {"id": "c", "server": "h", "port": 0},
      {"id": "d", "server": "h", "port": 65536},
      {"id": "e", "server": "", "port": 1},
      {"id": "f", "server": "h", "port": 1e10},
      {"id": "Has Space", "name": "香港", "server": "h", "port": 2, "subscription_id": "Bad Id",
       "tls": "yes", "network": 3},
      7
    ]
  })";
  const ProxyState state = ProxyStoreFromJson(text, protector);
  EXPECT_EQ(state.default_proxy, "direct");
  EXPECT_TRUE(state.webrtc_protect);  // 0 is not a boolean
  EXPECT_FALSE(state.kill_switch);
  EXPECT_EQ(state.bypass, kDefaultProxyBypass);

  ASSERT_EQ(state.subscriptions.size(), 1u);
  const ProxySubscription& sub = state.subscriptions[0];
  EXPECT_EQ(sub.name, "Subscription");
  EXPECT_EQ(sub.proxy_dns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sub.updated_at, 1900);
  // Fractions are cut toward zero, so -2.5 becomes -2 and not -3.
  EXPECT_EQ(sub.expire_at, -2);
  // 1e300 is clamped to the largest value. Converting a double that is out of range straight to an
  // integer is undefined behaviour in C++.
  EXPECT_EQ(sub.total_bytes, INT64_MAX);
  EXPECT_EQ(sub.auto_update_hours, 7);

  ASSERT_EQ(state.nodes.size(), 2u);
  EXPECT_EQ(state.nodes[0].id, "a");
  EXPECT_EQ(state.nodes[0].name, "one");
  EXPECT_EQ(state.nodes[0].port, 1080);
  EXPECT_EQ(state.nodes[0].region, "JP");
  // The string "5" is not taken as a number, so the latency falls back to -1.
  EXPECT_EQ(state.nodes[0].latency_ms, -1);
  EXPECT_EQ(state.nodes[0].type, "socks5");
  const ProxyNode& renewed = state.nodes[1];
  EXPECT_NE(renewed.id, "Has Space");
  EXPECT_EQ(renewed.id.size(), 12u);
  EXPECT_TRUE(IsValidId(renewed.id));
  EXPECT_EQ(renewed.region, "HK");
  EXPECT_EQ(renewed.subscription_id, "Bad Id");  // kept although the subscription was dropped
  EXPECT_FALSE(renewed.tls);
  EXPECT_EQ(renewed.network, "tcp");
}

// Broken text and valid JSON of another kind both give a plain default state. The return value
// therefore does not tell a damaged store from an empty one, and a caller that must not overwrite
// the former has to check the text itself.
TEST(ProxyStore, TextThatIsNotAStoreGivesDefaults) {
  for (const char* text : {"", "not json", "[1,2]", "\"x\"", "{\"nodes\": 5", "{/*c*/}", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ProxyStoreFromJson(text, TestProtector()), ProxyState());
  }
}

TEST(ProxyStore, InvalidUtf8IsReplacedNotFatal) {
  ProxyState state;
  ProxyNode node = FullNode();
  node.name = "bad \xff\xfe name";
  state.nodes.push_back(node);
  const std::string text = ProxyStoreToJson(state, TestProtector());
  // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8. The JSON
  // library's default is to throw on such bytes when it writes text.
  EXPECT_NE(text.find("bad \xef\xbf\xbd\xef\xbf\xbd name"), std::string::npos);
  EXPECT_EQ(ProxyStoreFromJson(text, TestProtector()).nodes.size(), 1u);
}

TEST(ProxyStoreFile, WrittenOwnerOnly) {
  test_support::TempDir dir;
  const auto path = dir / kProxyStoreFileName;
  ASSERT_TRUE(WriteFileAtomic(path, "{}", FileAccess::kNormal));
  // Sets the mode explicitly because the one given at creation depends on the umask. The file is
  // then known to be readable by others, and the write has to tighten it.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(WriteProxyStoreFile(path, FullState(), TestProtector()));
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(ProxyStoreFromJson(*ReadFile(path), TestProtector()), FullState());
}

TEST(CredentialKey, CreatedOnceOwnerOnlyAndReused) {
  test_support::TempDir dir;
  const auto first = CredentialProtector::ForUserDataDir(dir.path());
  ASSERT_TRUE(first.has_value());
  const auto key_path = dir / CredentialProtector::kKeyFileName;
  EXPECT_EQ(FileMode(key_path), 0600u);
  const std::string key_text = *ReadFile(key_path);
  EXPECT_EQ(key_text.size(), 65u);

  const std::string sealed = first->Protect("p@ss");
  // A second call for the same folder must load the existing key: it opens what the first one
  // sealed, and the file's text does not change.
  const auto second = CredentialProtector::ForUserDataDir(dir.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Unprotect(sealed), "p@ss");
  EXPECT_EQ(*ReadFile(key_path), key_text);

  // Another user-data folder has another key, which leaves the value sealed.
  test_support::TempDir other_dir;
  EXPECT_EQ(CredentialProtector::ForUserDataDir(other_dir.path())->Unprotect(sealed), sealed);
}

TEST(CredentialKey, DamagedKeyFileIsLeftAlone) {
  test_support::TempDir dir;
  const auto key_path = dir / CredentialProtector::kKeyFileName;
  // A replacement key could not open credentials sealed with the old one, so a bad key file yields
  // no protector and keeps its bytes. An empty file is treated as damaged too, not as a missing
  // one.
  for (const std::string& damaged : {std::string("short"), std::string(64, 'g'), std::string()}) {
    SCOPED_TRACE(damaged);
    ASSERT_TRUE(WriteFileAtomic(key_path, damaged, FileAccess::kOwnerOnly));
    EXPECT_FALSE(CredentialProtector::ForUserDataDir(dir.path()).has_value());
    EXPECT_EQ(*ReadFile(key_path), damaged);
  }
}

TEST(CredentialKey, FolderThatCannotHoldAKey) {
  test_support::TempDir dir;
  // A regular file stands where the folder should be, so no key file can be created beneath it.
  // The result is then empty, not a protector whose key was never saved.
  const auto blocked = dir / "file-not-folder";
  ASSERT_TRUE(WriteFileAtomic(blocked, "x"));
  EXPECT_FALSE(CredentialProtector::ForUserDataDir(blocked).has_value());
}

}  // namespace
}  // namespace quorl
