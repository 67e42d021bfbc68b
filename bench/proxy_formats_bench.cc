// Import, store and configuration figures at 10,000 nodes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "browser/proxy_formats.h"
#include "browser/text_util.h"
#include "clash_sample.h"

namespace {

// Turns one list of synthetic nodes into share links, a Base64 blob of them, sing-box JSON and a
// store, then times the parser, the store writer and reader, and the config builder on these
// inputs. The Clash text comes from a separate generator given the same count. Inputs are ready
// before each timing loop starts, so the loops measure the calls under test and not the setup. The
// node list and link text are built on first use and shared by the later benchmarks.
constexpr int kCount = 10000;

// Type and name cycle with periods 11 and 6, so the pairings repeat after 66 nodes. For i = 13
// this gives "vless", "🇯🇵 Tokyo 13" and port 10013. Most fields are filled whatever the type.
quorl::ProxyNode SampleNode(int i) {
  static const char* const kTypes[] = {"ss", "vmess", "vless", "trojan", "hysteria2", "hysteria",
                                       "tuic", "anytls", "socks5", "http", "https"};
  static const char* const kNames[] = {"🇭🇰 香港 ", "🇯🇵 Tokyo ", "US-", "[SG] ", "Frankfurt ", "Node "};
  quorl::ProxyNode n;
  n.id = quorl::NewId();
  n.type = kTypes[i % 11];
  n.name = kNames[i % 6] + std::to_string(i);
  n.server = "node" + std::to_string(i) + ".example.test";
  n.port = 10000 + i % 50000;
  n.password = "pA55+w/rd" + std::to_string(i);
  // The base has 12 digits, so adding i keeps the last UUID group at its required length: i = 42
  // ends in 100000000042.
  n.uuid = "b831381d-6324-4d53-ad4f-" + std::to_string(100000000000LL + i);
  n.network = i % 3 == 0 ? "ws" : "tcp";
  n.ws_path = "/ws";
  n.ws_host = "cdn.example.test";
  n.sni = "sni.example.test";
  n.tls = true;
  n.alpn = "h2,http/1.1";
  n.fingerprint = "chrome";
  n.obfs_password = i % 2 ? "obfs" : "";
  n.server_ports = n.type == "hysteria2" ? "20000:30000" : "";
  n.subscription_id = "sub-1";
  // Must follow the name and server assignments, which it reads.
  n.region = quorl::DetectRegion(n.name, n.server);
  return n;
}

const std::vector<quorl::ProxyNode>& SampleNodes() {
  // Built once and never freed, so references handed out stay valid until the process ends.
  static const auto* nodes = [] {
    auto* list = new std::vector<quorl::ProxyNode>();
    for (int i = 0; i < kCount; ++i) list->push_back(SampleNode(i));
    return list;
  }();
  return *nodes;
}

const std::string& LinksText() {
  static const std::string* text = [] {
    auto* t = new std::string();
    for (const quorl::ProxyNode& n : SampleNodes()) *t += quorl::BuildShareLink(n) + "\n";
    return t;
  }();
  return *text;
}

std::string SingBoxText() {
  quorl::json outbounds = quorl::json::array();
  for (const quorl::ProxyNode& n : SampleNodes()) {
    quorl::json o = quorl::NodeOutboundJson(n);
    // Each name ends in the node's index, which keeps the tags distinct.
    o["tag"] = n.name;
    outbounds.push_back(std::move(o));
  }
  return quorl::JsonDump(quorl::json{{"outbounds", std::move(outbounds)}});
}

void RunImport(benchmark::State& state, const std::string& text) {
  size_t nodes = 0;
  for (auto _ : state) {
    int skipped = 0;
    quorl::ClashDnsSection dns;  // what a subscription refresh reads as well
    nodes = quorl::ParseSubscription(text, "sub-1", &skipped, &dns).size();
    benchmark::DoNotOptimize(nodes);
  }
  // Count from the last pass; a value under 10,000 shows that input nodes were dropped.
  state.counters["nodes"] = static_cast<double>(nodes);
  // Counts the text as given, so the Base64 run reports about 4/3 of the bytes of the plain links
  // for the same nodes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseSubscription_ShareLinks(benchmark::State& state) { RunImport(state, LinksText()); }
BENCHMARK(BM_ParseSubscription_ShareLinks)->Unit(benchmark::kMillisecond);

void BM_ParseSubscription_Base64Blob(benchmark::State& state) {
  static const std::string blob = quorl::Base64Encode(LinksText());
  RunImport(state, blob);
}
BENCHMARK(BM_ParseSubscription_Base64Blob)->Unit(benchmark::kMillisecond);

void BM_ParseSubscription_ClashYaml(benchmark::State& state) {
  static const std::string text = ombrix_bench::ClashSubscriptionText(kCount);
  RunImport(state, text);
}
BENCHMARK(BM_ParseSubscription_ClashYaml)->Unit(benchmark::kMillisecond);

void BM_ParseSubscription_SingBoxOutbounds(benchmark::State& state) {
  static const std::string text = SingBoxText();
  RunImport(state, text);
}
BENCHMARK(BM_ParseSubscription_SingBoxOutbounds)->Unit(benchmark::kMillisecond);

quorl::ProxyState SampleState() {
  quorl::ProxyState s;
  s.nodes = SampleNodes();
  quorl::ProxySubscription sub;
  // Matches the subscription_id set in SampleNode, which ties the nodes to this entry.
  sub.id = "sub-1";
  sub.proxy_dns = {"https://dns.example.test/dns-query"};
  sub.bootstrap_dns = "192.0.2.53";
  s.subscriptions.push_back(sub);
  return s;
}

quorl::CredentialProtector BenchProtector() {
  quorl::CredentialProtector::Key key;
  key.fill(0x5a);
  return quorl::CredentialProtector(key);
}

void BM_ProxyStoreToJson(benchmark::State& state) {
  const quorl::ProxyState store = SampleState();
  const quorl::CredentialProtector protector = BenchProtector();
  for (auto _ : state) benchmark::DoNotOptimize(quorl::ProxyStoreToJson(store, protector));
}
BENCHMARK(BM_ProxyStoreToJson)->Unit(benchmark::kMillisecond);

void BM_ProxyStoreFromJson(benchmark::State& state) {
  const quorl::CredentialProtector protector = BenchProtector();
  // Written with the same protector that the loop reads with, since another key could not open the
  // stored credentials.
  const std::string text = quorl::ProxyStoreToJson(SampleState(), protector);
  for (auto _ : state) benchmark::DoNotOptimize(quorl::ProxyStoreFromJson(text, protector));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProxyStoreFromJson)->Unit(benchmark::kMillisecond);

void BM_BuildSingBoxConfig(benchmark::State& state) {
  const quorl::ProxyState store = SampleState();
  std::map<std::string, int> ports;
  int port = 21801;
  // Gives the nodes ports 21801 to 31800, clear of the 21800 passed separately to the builder.
  for (const quorl::ProxyNode& n : store.nodes) ports[n.id] = port++;
  for (auto _ : state) {
    quorl::json config = quorl::BuildSingBoxConfig(store.nodes, ports, 21800, store.subscriptions);
    // Runs inside the timed loop, so the gap between the two arguments' results is roughly the
    // cost of writing the text.
    if (state.range(0)) benchmark::DoNotOptimize(quorl::JsonDump(config, 2));
    benchmark::DoNotOptimize(config);
  }
}
// 0: the document only; 1: with the text written to proxy-runtime.json.
BENCHMARK(BM_BuildSingBoxConfig)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
