/*
 * Times the normalising of typed address input, with one phrase of words and one host-like text in
 * each iteration so that a single figure covers both, and the expansion of a three-tag language
 * list.
 */
#include <benchmark/benchmark.h>

#include "browser/locale_tags.h"
#include "browser/text_util.h"

static void BM_NormalizeUrlInput(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorl::NormalizeUrlInput("  what is the weather in paris ", "https://s.test/?q=%s"));
    benchmark::DoNotOptimize(quorl::NormalizeUrlInput("news.example.test/path?q=1", "https://s.test/?q=%s"));
  }
}
BENCHMARK(BM_NormalizeUrlInput);

static void BM_ExpandWebLanguages(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorl::ExpandWebLanguages({"zh-Hant-TW", "en-US", "de-DE"}));
  }
}
BENCHMARK(BM_ExpandWebLanguages);
