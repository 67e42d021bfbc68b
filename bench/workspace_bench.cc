// The start-up and save path of a large workspace: read workspace.json,
// build (normalise) the model, and write it again.
#include <benchmark/benchmark.h>

#include <string>

#include "browser/workspace_model.h"
#include "browser/workspace_store.h"

namespace {

// 100 spaces, each with 10 folders (an account holding a group, a proxied
// group, plain groups with children) and 100 tabs spread over them.
std::string LargeWorkspaceJson() {
  // Adds up to 1,000 folders and 10,000 tabs.
  quorl::WorkspaceDocument document;
  for (int s = 0; s < 100; ++s) {
    const std::string space_id = "space-" + std::to_string(s);
    document.spaces.push_back({space_id, "Workspace " + std::to_string(s), "#6E7BF2", "i:house", "", ""});
    for (int f = 0; f < 10; ++f) {
      const std::string id = space_id + "-f" + std::to_string(f);
      const bool account = f == 0;
      // Folder 1 sits in folder 0, and folders 6 to 9 sit in folders 2 to 5 (6 - 4 = 2). Folders 0
      // and 2 to 5 stay at the top level.
      const std::string parent = (f == 1 || f >= 6) ? space_id + "-f" + std::to_string(f == 1 ? 0 : f - 4) : "";
      document.folders.push_back({id, space_id, "Folder " + std::to_string(f), f == 3, account,
                                  account ? "#E36397" : "", parent, f == 2 ? "node-1" : ""});
    }
    for (int t = 0; t < 100; ++t) {
      // Every third tab is loose, 34 of the 100. The others go by their last digit: tab 11 lands
      // in folder 1, while tab 12 divides by three and gets none.
      const std::string folder = t % 3 == 0 ? "" : space_id + "-f" + std::to_string(t % 10);
      document.tabs.push_back({space_id + "-t" + std::to_string(t), space_id, folder,
                               "https://site" + std::to_string(t) + ".example.test/path/page?q=" + std::to_string(s),
                               "A page title with some words " + std::to_string(t),
                               "https://site" + std::to_string(t) + ".example.test/favicon.ico", false});
    }
  }
  document.active_space_id = "space-0";
  // The document passes through the model before it is written, so the benchmarks read text that
  // has been normalised once already.
  return quorl::WorkspaceToJson(quorl::Workspace(std::move(document)));
}

void BM_WorkspaceReadNormaliseWrite(benchmark::State& state) {
  const std::string text = LargeWorkspaceJson();
  for (auto _ : state) {
    std::optional<quorl::WorkspaceDocument> document = quorl::WorkspaceFromJson(text);
    // The dereference relies on the generated text parsing. Moving the document keeps a copy of it
    // out of the time.
    const quorl::Workspace model(std::move(*document));
    benchmark::DoNotOptimize(quorl::WorkspaceToJson(model));
  }
  // The rate counts the input text once per iteration, though each one also writes a text of its
  // own.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WorkspaceReadNormaliseWrite)->Unit(benchmark::kMillisecond);

void BM_WorkspaceRead(benchmark::State& state) {
  const std::string text = LargeWorkspaceJson();
  for (auto _ : state) benchmark::DoNotOptimize(quorl::WorkspaceFromJson(text));
}
BENCHMARK(BM_WorkspaceRead)->Unit(benchmark::kMillisecond);

void BM_WorkspaceNormalise(benchmark::State& state) {
  const quorl::WorkspaceDocument document = *quorl::WorkspaceFromJson(LargeWorkspaceJson());
  for (auto _ : state) {
    // The model takes over the document it is given, so each iteration needs a fresh one. The copy
    // is made inside the timed loop and is part of the figure.
    quorl::WorkspaceDocument copy = document;
    benchmark::DoNotOptimize(quorl::Workspace(std::move(copy)));
  }
}
BENCHMARK(BM_WorkspaceNormalise)->Unit(benchmark::kMillisecond);

void BM_WorkspaceWrite(benchmark::State& state) {
  // Parsed and built once, outside the loop, so that only the writing is timed.
  const quorl::Workspace model(*quorl::WorkspaceFromJson(LargeWorkspaceJson()));
  for (auto _ : state) benchmark::DoNotOptimize(quorl::WorkspaceToJson(model));
}
BENCHMARK(BM_WorkspaceWrite)->Unit(benchmark::kMillisecond);

}  // namespace
