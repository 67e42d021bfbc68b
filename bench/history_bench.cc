// The history list at its working size: visits recorded into a full list
// (mostly revisits, with enough new pages to cross the prune), a search over
// 5000 entries, the new-tab page's most visited, and the save/load texts.
#include <benchmark/benchmark.h>

#include <string>

#include "browser/history_store.h"

namespace {

namespace hs = quorl::HistoryStore;

quorl::HistoryList FullHistory() {
  quorl::HistoryList entries;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    hs::RecordVisit(entries, "https://site" + std::to_string(i % 700) + ".example.test/page/" + n + "?ref=x",
                    "A page title with some words " + n, "space-" + std::to_string(i % 5), 1700000000 + i);
  }
  return entries;
}

void BM_HistoryRecordVisit(benchmark::State& state) {
  quorl::HistoryList entries = FullHistory();
  int64_t now = 1800000000;
  int64_t i = 0;
  for (auto _ : state) {
    // Nine revisits of existing pages for every new page; new pages prune at 5001.
    const std::string url = i % 10 == 0
                                ? "https://new" + std::to_string(i) + ".example.test/"
                                : entries[static_cast<size_t>(i * 7919) % entries.size()].url;
    hs::RecordVisit(entries, url, "Title", "space-0", ++now);
    ++i;
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_HistoryRecordVisit);

void BM_HistorySearch(benchmark::State& state) {
  const quorl::HistoryList entries = FullHistory();
  for (auto _ : state) benchmark::DoNotOptimize(hs::Search(entries, "Words 42", 100, ""));
}
BENCHMARK(BM_HistorySearch)->Unit(benchmark::kMicrosecond);

void BM_HistoryMostVisited(benchmark::State& state) {
  const quorl::HistoryList entries = FullHistory();
  for (auto _ : state) benchmark::DoNotOptimize(hs::MostVisited(entries, "space-1", 16));
}
BENCHMARK(BM_HistoryMostVisited)->Unit(benchmark::kMicrosecond);

void BM_HistoryToJsonFromJson(benchmark::State& state) {
  const quorl::HistoryList entries = FullHistory();
  for (auto _ : state) benchmark::DoNotOptimize(hs::FromJson(hs::ToJson(entries)));
}
BENCHMARK(BM_HistoryToJsonFromJson)->Unit(benchmark::kMillisecond);

}  // namespace
