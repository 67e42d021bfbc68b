// Subscriptions and the exit-IP check, with the downloads answered by a
// scripted fetcher so every outcome can be chosen; the user-info reader, the
// id carry-over and the geo-IP answer reader as tables.
#include "browser/proxy_exit_ip.h"
#include "browser/proxy_regions.h"
#include "browser/proxy_subscriptions_refresh.h"
#include "browser/file_util.h"
#include "browser/task_util.h"
#include "support/poll.h"
#include "support/proxy_import_wait.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

// Answers each GET, later on the UI thread, from a URL -> result table.
struct ScriptedFetch {
  std::map<std::string, ProxyFetchResult> answers;
  std::vector<std::string> asked;
  std::vector<ProxyFetchHeaders> headers;
  bool hold = false;  // keep completions until Release
  std::vector<std::function<void()>> held;

  ProxyFetchStarter Starter() {
    return [this](const std::string& url, const ProxyFetchHeaders& h, CefRequestContext*, ProxyFetchCompletion done) {
      asked.push_back(url);
      headers.push_back(h);
      const ProxyFetchResult result = answers.count(url) ? answers[url] : ProxyFetchResult{};
      auto complete = [done, result] { done(result); };
      if (hold) return held.push_back(complete);
      PostUiTask(complete);
    };
  }
  void Release() {
    for (auto& complete : held) PostUiTask(complete);
    held.clear();
  }
};

class ProxySubscriptionTest : public ProxyManagerTest {
 protected:
  ProxyManagerSettings MakeWithFetchSettings() {
    ProxyManagerSettings settings;
    settings.fetch = fetch.Starter();
    settings.exitIpOrigins = {"http://geo1.test", "http://geo2.test", "http://geo3.test"};
    return settings;
  }
  ProxyManager& MakeWithFetch() { return Make(MakeWithFetchSettings()); }
  json Add(ProxyManager& m, const std::string& url, const std::string& name = "") {
    return Await([&](ProxyManager::Callback cb) { m.AddSubscription(url, name, nullptr, cb); });
  }
  json Refresh(ProxyManager& m, const std::string& id) {
    return Await([&](ProxyManager::Callback cb) { m.RefreshSubscription(id, nullptr, cb); });
  }
  ScriptedFetch fetch;
};

const char kUrl[] = "https://user:token@sub.example:8443/path?x=1";

TEST_F(ProxySubscriptionTest, AddRefreshAndFailures) {
  ProxyManager& m = MakeWithFetch();
  for (const char* refused : {"HTTP://x", "ftp://x", "http:/", ""}) {
    EXPECT_EQ(Add(m, refused), json({{"code", "proxy.invalidSubUrl"}, {"ok", false}}));
  }
  EXPECT_TRUE(m.State().subscriptions.empty());

  fetch.answers[kUrl] = {200, "socks5://198.51.100.1:1080#A\ntrojan://pw@198.51.100.2:443#B\nssr://eA\n",
                         "upload = 12abc ; TOTAL=5; foo=7; expire", false};
  EXPECT_EQ(Add(m, kUrl), json({{"added", 2}, {"code", "proxy.subUpdated"}, {"ok", true}, {"skipped", 1}}));
  ASSERT_EQ(m.State().subscriptions.size(), 1u);
  const ProxySubscription sub = m.State().subscriptions[0];
  EXPECT_EQ(sub.name, "sub.example:8443");  // no user information in the name
  EXPECT_EQ(sub.upload_bytes, 12);
  EXPECT_EQ(sub.total_bytes, 5);
  EXPECT_GT(sub.updated_at, 0);
  EXPECT_EQ(fetch.headers.back(),
            (ProxyFetchHeaders{{"User-Agent", "clash.meta/v1.18.0 OmbrixBrowser/0.3.8"}, {"Accept", "*/*"}}));
  const std::vector<ProxyNode> before = m.State().nodes;

  struct Failure {
    const char* why;
    ProxyFetchResult result;
    const char* code;
    const char* lastError;
  };
  const Failure failures[] = {
      {"network", {0, "", "", false}, "proxy.subFetchFailed", "HTTP 0"},
      {"404", {404, "socks5://198.51.100.9:1#Z", "", false}, "proxy.subFetchFailed", "HTTP 404"},
      {"empty 200", {200, "", "", false}, "proxy.subFetchFailed", "HTTP 200"},
      {"cut off", {200, "socks5://198.51.100.9:1#Z", "", true}, "proxy.subFetchFailed", "Response too large"},
      {"nothing usable", {200, "hello", "", false}, "proxy.importEmpty", "No nodes found"},
      {"only unsupported", {200, "ssr://eA", "", false}, "proxy.importUnsupported", "Unsupported protocols"},
  };
  for (const Failure& row : failures) {
    SCOPED_TRACE(row.why);
    fetch.answers[kUrl] = row.result;
    const json answer = Refresh(m, sub.id);
    EXPECT_EQ(answer["code"], row.code);
    EXPECT_FALSE(answer["ok"].get<bool>());
    EXPECT_EQ(m.State().subscriptions[0].last_error, row.lastError);
    EXPECT_EQ(m.State().nodes, before);  // nothing replaced
    EXPECT_EQ(m.State().subscriptions[0].updated_at, sub.updated_at);
  }
  EXPECT_EQ(Refresh(m, "nosuch"), json({{"code", "proxy.subNotFound"}, {"ok", false}}));
}

// A subscription's node whose server is this machine would send what the
// provider chose (its handshake, its host fields) to the user's own
// services: it is left out, and the subscription says why. The same node
// pasted by the user is theirs to use.
TEST_F(ProxySubscriptionTest, NodesAimedAtThisMachineAreLeftOutOfSubscriptionsOnly) {
  ProxyManager& m = MakeWithFetch();
  const std::string body = "socks5://127.0.0.1:6379#Local\nsocks5://localhost.:6379#Named\n"
                           "socks5://[::1]:6379#Six\nsocks5://198.51.100.1:1080#Far\n";
  fetch.answers[kUrl] = {200, body, "", false};
  const json answer = Add(m, kUrl);
  EXPECT_EQ(answer["added"], 1) << answer;
  ASSERT_EQ(m.State().nodes.size(), 1u);
  EXPECT_EQ(m.State().nodes[0].name, "Far");
  const std::string note = m.State().subscriptions[0].last_error;
  for (const char* name : {"\"Local\" was not imported", "\"Named\" was not imported", "\"Six\" was not imported"}) {
    EXPECT_NE(note.find(name), std::string::npos) << note;
  }
  EXPECT_NE(note.find("is this machine"), std::string::npos) << note;

  ASSERT_TRUE(test_support::ImportAndWait(m, "socks5://127.0.0.1:6379#Mine\n", "")["ok"]);
  EXPECT_EQ(m.State().nodes.back().name, "Mine");
}

// A refresh replaces its subscription's nodes and record; everything else in
// the store (settings, other subscriptions, whatever fields the store
// has) is as it was, in memory and in proxy.json.
TEST_F(ProxySubscriptionTest, RefreshKeepsEveryOtherField) {
  ProxyManager& m = MakeWithFetch();
  fetch.answers[kUrl] = {200, "socks5://198.51.100.1:1080#A\n", "", false};
  ASSERT_EQ(Add(m, kUrl, "Mine")["ok"], true);
  ASSERT_EQ(test_support::ImportAndWait(m, "socks5://198.51.100.5:1080#O", "Other")["ok"], true);
  const std::string subId = m.State().subscriptions[0].id;
  ASSERT_TRUE(m.SetSubscriptionEnabled(m.State().subscriptions[1].id, false));
  ASSERT_TRUE(m.SetConfig("bypass", "localhost"));
  ASSERT_TRUE(m.SetConfig("killSwitch", false));
  ASSERT_TRUE(m.SetConfig("webrtcProtect", false));
  ASSERT_TRUE(m.SetConfig("defaultProxy", "auto:JP"));
  ProxyState before = m.State();

  fetch.answers[kUrl] = {200, "socks5://198.51.100.2:1080#B\nsocks5://198.51.100.3:1080#C\n", "upload=1", false};
  ASSERT_EQ(Refresh(m, subId)["ok"], true);
  const auto others = [&](ProxyState state) {
    state.nodes.clear();
    state.subscriptions[0] = ProxySubscription();  // the refreshed record
    return state;
  };
  EXPECT_EQ(others(m.State()), others(before));
  ProxyManager& again = MakeWithFetch();
  EXPECT_EQ(others(again.State()), others(before));
  EXPECT_EQ(again.State().nodes.size(), 3u);
  EXPECT_EQ(again.State().subscriptions[0].upload_bytes, 1);
}

TEST_F(ProxySubscriptionTest, RefreshKeepsIdsAndSurvivesRemoval) {
  ProxyManager& m = MakeWithFetch();
  fetch.answers[kUrl] = {200, "socks5://198.51.100.1:1080#A\nsocks5://198.51.100.2:1#B\n", "", false};
  Add(m, kUrl, "Mine");
  const std::string subId = m.State().subscriptions[0].id;
  const std::string a = m.State().nodes[0].id, b = m.State().nodes[1].id;
  m.UpsertNode({{"server", "10.0.0.1"}, {"port", 1}});  // a node of no subscription stays first
  ASSERT_TRUE(m.SetConfig("defaultProxy", b));

  fetch.answers[kUrl] = {200,
                         "socks5://198.51.100.1:1080#A\nsocks5://198.51.100.7:7#A\nsocks5://198.51.100.2:1#C\n",
                         "Subscription-Userinfo: x", false};
  EXPECT_EQ(Refresh(m, subId)["added"], 3);
  ASSERT_EQ(m.State().nodes.size(), 4u);
  EXPECT_EQ(m.State().nodes[0].server, "10.0.0.1");
  EXPECT_EQ(m.State().nodes[1].id, a);
  EXPECT_NE(m.State().nodes[2].id, a);
  EXPECT_EQ(m.State().nodes[3].id, b);  // by endpoint
  EXPECT_EQ(m.State().nodes[3].latency_ms, -1);
  EXPECT_EQ(m.DescribeRoute({b, "", "", "", false})["node"]["name"], "C");

  // A subscription removed while its download runs.
  fetch.hold = true;
  auto calls = std::make_shared<int>(0);
  auto answer = std::make_shared<json>();
  m.RefreshSubscription(subId, nullptr, [calls, answer](const json& r) { ++*calls, *answer = r; });
  EXPECT_TRUE(m.StateJson()["subscriptions"][0]["refreshing"].get<bool>());
  EXPECT_TRUE(m.RemoveSubscription(subId, false));
  EXPECT_EQ(m.State().nodes.size(), 4u);  // nodes kept
  fetch.Release();
  ASSERT_TRUE(RunUntil([&] { return *calls > 0; }));
  EXPECT_EQ(*answer, json({{"code", "proxy.subNotFound"}, {"ok", false}}));
  EXPECT_FALSE(m.RemoveSubscription(subId, true));
}

// A refresh's store is written on a worker thread. An edit made after that
// write, before the refresh is back on this thread, overtakes it: both land,
// in memory and in the proxy.json the next start reads. A refresh nothing
// overtakes lands as written on the worker.
TEST_F(ProxySubscriptionTest, RefreshAndAnEditThatOverlapBothLand) {
  ProxyManager& m = MakeWithFetch();
  auto list = [](const std::string& password, const std::string& laterPrefix) {
    std::string text;
    for (int i = 1; i <= 300; ++i) {
      text += "socks5://u:" + password + "@198.51.100." + std::to_string(i % 250 + 1) + ":" +
              std::to_string(2000 + i) + "#" + (i <= 150 ? "a" : laterPrefix) + std::to_string(i) + "\n";
    }
    return text;
  };
  fetch.answers[kUrl] = {200, list("p", "a"), "", false};
  ASSERT_EQ(Add(m, kUrl, "Mine")["ok"], true);
  const std::string subId = m.State().subscriptions[0].id;
  const std::string firstId = m.State().nodes[0].id;  // "a1" in every list

  // The edit must fall between the worker's write and the refresh's return to
  // this thread. Tasks run here only while the refreshed store is not yet
  // written, but a busy machine can finish the write and post the return in
  // the moment between a look at the file and the next turn: such a refresh
  // came back first, shows nothing, and is made again under other names.
  std::string password;
  std::string last;
  std::shared_ptr<std::optional<json>> answer;
  for (int attempt = 0; attempt < 40; ++attempt) {
    password = "q" + std::to_string(attempt);
    const std::string prefix = "b" + std::to_string(attempt) + "_";
    last = prefix + "300";
    fetch.answers[kUrl] = {200, list(password, prefix), "upload=5", false};
    answer = std::make_shared<std::optional<json>>();
    m.RefreshSubscription(subId, nullptr, [answer](const json& a) { *answer = a; });
    const auto written = [&] {
      const std::optional<std::string> text = ReadFile(dir / kProxyStoreFileName);
      return text && text->find("\"" + last + "\"") != std::string::npos;
    };
    ASSERT_TRUE(test_support::PollUntil(
        [&] {
          if (written()) return true;
          CefDoMessageLoopWork();
          return false;
        },
        60000, 1));
    if (!answer->has_value()) break;
  }
  ASSERT_FALSE(answer->has_value()) << "every refresh was back before the edit could overtake it";
  ASSERT_EQ(m.UpsertNode({{"server", "203.0.113.9"}, {"port", 1080}, {"name", "hand"}})["ok"], true);
  ASSERT_TRUE(RunUntil([&] { return answer->has_value(); }, 60000));
  EXPECT_EQ(**answer, json({{"added", 300}, {"code", "proxy.subUpdated"}, {"ok", true}, {"skipped", 0}}));

  auto expectRefreshed = [&](const ProxyManager& manager, const std::string& password, const char* last) {
    const ProxyState& state = manager.State();
    ASSERT_EQ(state.nodes.size(), 301u);
    EXPECT_EQ(state.nodes[0].name, "hand");
    EXPECT_EQ(state.nodes[1].id, firstId);
    EXPECT_EQ(state.nodes.back().name, last);
    int withPassword = 0;
    for (const ProxyNode& node : state.nodes) withPassword += node.password == password;
    EXPECT_EQ(withPassword, 300);
    EXPECT_EQ(state.subscriptions[0].upload_bytes, 5);
  };
  expectRefreshed(m, password, last.c_str());
  expectRefreshed(Make(MakeWithFetchSettings()), password, last.c_str());

  fetch.answers[kUrl] = {200, list("r", "c"), "upload=5", false};
  EXPECT_EQ(Refresh(*manager, subId)["ok"], true);
  expectRefreshed(*manager, "r", "c300");
  expectRefreshed(Make(MakeWithFetchSettings()), "r", "c300");
}

TEST_F(ProxySubscriptionTest, ExitIpTriesEachServiceInTurn) {
  ProxyManager& m = MakeWithFetch();
  fetch.answers["http://geo1.test/geoip"] = {200, R"({"ip": "", "country": "X"})", "", false};
  fetch.answers["http://geo2.test/"] = {500, R"({"ip": "203.0.113.1"})", "", false};
  fetch.answers["http://geo3.test/json/?fields=status,query,country,countryCode,regionName,city,isp,org"] = {
      200, R"({"query": "203.0.113.9", "countryCode": "JP", "country": "Japan", "regionName": "Tokyo", "org": "Org"})",
      "", false};
  const json answer = Await([&](ProxyManager::Callback cb) { m.CheckExitIp(nullptr, cb); });
  EXPECT_EQ(answer, json({{"countryCode", "JP"}, {"flag", RegionFlag("JP")}, {"ip", "203.0.113.9"},
                          {"isp", "Org"}, {"location", "Japan \u00B7 Tokyo"}, {"ok", true}}));
  EXPECT_EQ(fetch.asked.size(), 3u);
  EXPECT_EQ(fetch.headers.back(), (ProxyFetchHeaders{{"User-Agent", "curl/8.7.1"}, {"Accept", "application/json"}}));

  fetch.answers.clear();
  fetch.asked.clear();
  EXPECT_EQ(Await([&](ProxyManager::Callback cb) { m.CheckExitIp(nullptr, cb); }),
            json({{"code", "proxy.ipCheckFailed"}, {"ok", false}}));
  EXPECT_EQ(fetch.asked, (std::vector<std::string>{
                             "http://geo1.test/geoip", "http://geo2.test/",
                             "http://geo3.test/json/?fields=status,query,country,countryCode,regionName,city,isp,org"}));
}

TEST(ProxyExitIpAnswerTest, ReadsEveryVariant) {
  struct Row {
    const char* answer;
    const char* ip;
    const char* location;
    const char* isp;
    const char* countryCode;
  };
  const Row rows[] = {
      {R"({"ip":"1.1.1.1","country_code":"DE","country":"Germany","city":"Berlin","isp":"ISP"})", "1.1.1.1",
       "Germany \u00B7 Berlin", "ISP", "DE"},
      {R"({"ip":"1.1.1.1","country":"Same","city":"Same","organization":"Org"})", "1.1.1.1", "Same", "Org", ""},
      {R"({"ip":"1.1.1.1","city":"Only City","connection":{"org":"Conn Org"}})", "1.1.1.1", "Only City",
       "Conn Org", ""},
      {R"({"ip":"1.1.1.1","connection":[]})", "1.1.1.1", "", "", ""},
      {R"({"ip":5,"query":"2.2.2.2"})", "2.2.2.2", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    const json read = ReadExitIpAnswer(*ParseJson(row.answer));
    EXPECT_EQ(read["ip"], row.ip);
    EXPECT_EQ(read["location"], row.location);
    EXPECT_EQ(read["isp"], row.isp);
    EXPECT_EQ(read["countryCode"], row.countryCode);
    EXPECT_EQ(read["flag"], RegionFlag(row.countryCode));
  }
  EXPECT_FALSE(ReadExitIpAnswer(*ParseJson(R"({"ip":"","query":"3.3.3.3"})"))["ok"].get<bool>());
  EXPECT_FALSE(ReadExitIpAnswer(json::array())["ok"].get<bool>());
}

TEST(ProxySubscriptionHelpersTest, UserinfoAndNames) {
  struct Row {
    const char* header;
    int64_t upload, download, total, expire;
    bool found;
  };
  const Row rows[] = {
      {"upload=1; download=2", 1, 2, 0, 0, true},
      {"upload = 12abc ; TOTAL=5; foo=7; expire", 12, 0, 5, 0, true},
      {"upload=1;upload=3", 3, 0, 0, 0, true},
      {"total=99999999999999999999999", 0, 0, INT64_MAX, 0, true},
      {"foo=1; bar", 0, 0, 0, 0, false},
      {"", 0, 0, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header);
    const SubscriptionUserinfo info = ParseSubscriptionUserinfo(row.header);
    EXPECT_EQ(info.upload, row.upload);
    EXPECT_EQ(info.download, row.download);
    EXPECT_EQ(info.total, row.total);
    EXPECT_EQ(info.expire, row.expire);
    EXPECT_EQ(info.found, row.found);
  }
  EXPECT_EQ(SubscriptionNameFromUrl("http://"), "");
  EXPECT_EQ(SubscriptionNameFromUrl("https://host:8443/a/b"), "host:8443");
  EXPECT_EQ(SubscriptionNameFromUrl("https://host?q=1"), "host?q=1");
  EXPECT_EQ(SubscriptionNameFromUrl("https://u:p@host/x"), "host");
}

}  // namespace
}  // namespace quorl
