// The per-key cost of the shortcut lookup every key-down event of every
// browser pays (a miss scans the whole table), and the rebuild a change of
// the user's shortcuts pays.
#include <benchmark/benchmark.h>

#include "browser/shortcut_keys.h"
#include "browser/shortcuts.h"

namespace {

void BM_ShortcutLookupMiss(benchmark::State& state) {
  quorl::RebuildShortcutTable(quorl::EffectiveShortcuts({}, false));
  CefKeyEvent event;
  event.type = KEYEVENT_RAWKEYDOWN;
  event.windows_key_code = 'Q';  // typing: no chord of its own
  for (auto _ : state) benchmark::DoNotOptimize(quorl::LookupShortcut(event));
}
BENCHMARK(BM_ShortcutLookupMiss);

void BM_ShortcutTableRebuild(benchmark::State& state) {
  const quorl::ShortcutOverrides overrides = {{"print", {}}, {"tab.pin", {"Ctrl+P"}}};
  for (auto _ : state) quorl::RebuildShortcutTable(quorl::EffectiveShortcuts(overrides, false));
}
BENCHMARK(BM_ShortcutTableRebuild);

}  // namespace
