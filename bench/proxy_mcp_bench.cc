// The MCP proxy tools over a store of 10,000 nodes, on the fake engine with
// the controller's UI pages loaded (their pushes go to the fake, which takes
// large messages unread as the pipe would):
// - a protection change (ombrix_proxy_route, "security": the kill switch
//   flipped), ombrix_proxy_status and ombrix_get_state. Counters: the
//   longest UI-thread task from the call until it answered and the state
//   push after it went out, the call's own task included (goal one frame,
//   16 ms), as wall time (longest_ui_turn_ms: on a loaded machine it counts
//   the time the UI thread waited for a CPU as well) and as the UI thread's
//   own CPU time (longest_ui_turn_cpu_ms: the work the task did, which is
//   what the goal is about), the time until the answer (answer_ms), the
//   time the MCP server's own thread then takes to write the answer
//   (write_ms), and its size (bytes). Every task the UI thread runs in that
//   window counts, whoever posted it (the 10,000-node UI state's push, the
//   fake engine's messages), not only the tool's;
// - another agent's cheap call (ombrix_tab_list) queued right behind it:
//   the time until that one answered (other_call_ms).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "browser/json_held_text.h"
#include "browser/mcp_rpc.h"
#include "browser/mcp_tools.h"
#include "browser/proxy_manager.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"
#include "ui_session.h"

namespace {

using quorl::json;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time of the calling thread, in ms.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the UI thread's tasks one at a time until `done` and `afterMs` more
// (the push a change schedules comes a frame later); the longest task in ms
// (its CPU time into `longestCpuMs`), or -1 when `done` did not come within
// the deadline.
double LongestUiTaskUntil(const std::function<bool()>& done, int afterMs, double* longestCpuMs) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::optional<Clock::time_point> doneAt;
  double longest = 0;
  while (!doneAt || MsSince(*doneAt) < afterMs) {
    if (!doneAt && done()) doneAt = Clock::now();
    if (!doneAt && Clock::now() > deadline) return -1;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    if (cef_engine::RunNextUiTask()) {
      longest = std::max(longest, MsSince(start));
      *longestCpuMs = std::max(*longestCpuMs, ThreadCpuMs() - cpuStart);
    } else {
      CefDoMessageLoopWork();  // the fake engine's own messages
    }
  }
  return longest;
}

// Argument 0: the protection change, 1: the status, 2: the state.
void BM_McpProxyTool10kNodes(benchmark::State& state) {
  bench_support::UiSession session(10000, 0);
  if (!session.ready()) return state.SkipWithError("the session did not start");
  quorl::BrowserController& controller = session.controller();
  const int tool = static_cast<int>(state.range(0));
  double longest = 0, longestCpu = 0, answerMs = 0, writeMs = 0, otherMs = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string name = tool == 0 ? "ombrix_proxy_route" : tool == 1 ? "ombrix_proxy_status" : "ombrix_get_state";
    json args = json::object();
    if (tool == 0) args = {{"targetKind", "security"}, {"killSwitch", !controller.proxies->State().kill_switch}};
    std::optional<json> answer;
    std::optional<double> otherAnswered;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    quorl::RunMcpTool(name, args, [&](const json& result) {
      answer = result;
      answerMs += MsSince(start);
    });
    longest = std::max(longest, MsSince(start));
    longestCpu = std::max(longestCpu, ThreadCpuMs() - cpuStart);
    quorl::PostUiTask([&] {
      quorl::RunMcpTool("ombrix_tab_list", json::object(), [&](const json&) { otherAnswered = MsSince(start); });
    });
    const double turns = LongestUiTaskUntil([&] { return answer && otherAnswered; }, 200, &longestCpu);
    if (turns < 0) return state.SkipWithError("the tool did not answer");
    longest = std::max(longest, turns);
    otherMs += *otherAnswered;
    state.PauseTiming();
    const auto writeStart = Clock::now();
    const std::string text = quorl::DumpRpcResponse(json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", *answer}},
                                                       &controller.proxies->heldJsonTexts());
    writeMs += MsSince(writeStart);
    bytes = text.size();
    session.Settle();
    state.ResumeTiming();
  }
  const auto perCall = [&](double total) { return total / static_cast<double>(state.iterations()); };
  state.counters["longest_ui_turn_ms"] = longest;
  state.counters["longest_ui_turn_cpu_ms"] = longestCpu;
  state.counters["answer_ms"] = perCall(answerMs);
  state.counters["write_ms"] = perCall(writeMs);
  state.counters["other_call_ms"] = perCall(otherMs);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_McpProxyTool10kNodes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
