// ombrix_page_screenshot of tabs that are not shown, against the shown
// tab's, as an agent meets it: the real executable (--window on a private
// Xvfb with /0, --headless with /1), its MCP server over HTTP, real
// Chromium. The shown tab (the opener) has a link with target=_blank; a
// click on it by coordinates opens its page in a tab beside it, then the
// opener is shown again. Each round shows the opener again, leaves the tab
// beside it behind for kBehindMs (long enough for Chromium to have let go
// of its last picture), and times the call of each tab in turn:
//   shown_ms        the opener, shown in the window
//   background_ms   a tab opened in the background (never shown)
//   beside_ms       the tab the link opened, behind its opener
// Medians and worst of OMBRIX_BENCH_ROUNDS rounds (12); slow_beside counts
// the tab beside's calls over 1 s. Run by hand (the machine's load changes
// every figure; report it beside):
//   ./build/bench/ombrix_bench --benchmark_filter=BackgroundTabCapture
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/mcp_stdio_bridge.h"
#include "platform/process.h"
#include "support/loopback_http_server.h"
#include "support/loopback_listener.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string kExe = std::string(OMBRIX_BENCH_BINARY_DIR) + "/ombrix";
constexpr int kBehindMs = 2000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
  return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

// The browser with the MCP server on, its user data in a folder of its own.
class AgentBrowser {
 public:
  AgentBrowser(const std::string& mode, const std::string& display, const std::string& start_url) {
    const fs::path data = temp_.path() / "data";
    test_support::WriteRestoredSession(data, {{"home", {{"t0", start_url}}}},
                                       [](const std::string& url) { return url; });
    quorl::WriteFileAtomic(data / "mcp.json", R"({"enabled": true})");
    const int fd = ::open((temp_.path() / "browser.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kExe, mode};
    options.extra_env = {"QUORL_USER_DATA_DIR=" + data.string(), "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                         "XDG_DOWNLOAD_DIR=" + (temp_.path() / "Downloads").string(),
                         "QUORL_MCP_PORT=" + std::to_string(test_support::FreeLoopbackPorts(1).at(0))};
    if (!display.empty()) options.extra_env.push_back("DISPLAY=" + display);
    options.fd_map = {{1, fd}, {2, fd}};
    pid_ = platform::Spawn(options, &why_).value_or(-1);
    ::close(fd);
    config_ = data / "mcp.json";
  }
  ~AgentBrowser() {
    if (pid_ > 0) platform::StopProcess(pid_, 5000);
  }
  const std::string& why() const { return why_; }

  // The tool's structured result, or nullopt without an answer.
  std::optional<json> Call(const std::string& name, const json& args) {
    const quorl::BridgeTarget target = quorl::ReadBridgeTarget(config_);
    if (target.port <= 0 || target.token.empty()) return std::nullopt;
    const json call{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", args}}}};
    int status = 0;
    const std::optional<json> reply =
        quorl::ParseJson(quorl::HttpPostMcp(target.port, target.token, call.dump(), &status));
    if (status != 200 || !reply || !reply->contains("result")) return std::nullopt;
    return (*reply)["result"];
  }

  std::vector<json> Tabs() {
    const std::optional<json> list = Call("ombrix_tab_list", json::object());
    if (!list || !list->contains("structuredContent")) return {};
    return (*list)["structuredContent"].value("tabs", std::vector<json>());
  }

 private:
  test_support::TempDir temp_;
  test_support::TempDir runtime_;
  fs::path config_;
  pid_t pid_ = -1;
  std::string why_;
};

void BM_BackgroundTabCapture(benchmark::State& state) {
  const bool headless = state.range(0) == 1;
  std::optional<test_support::XvfbDisplay> xvfb;
  if (!headless) {
    xvfb.emplace(1400, 900);
    if (!xvfb->Available()) {
      state.SkipWithError(xvfb->why().c_str());
      return;
    }
  }
  const char* rounds_env = std::getenv("OMBRIX_BENCH_ROUNDS");
  const int rounds = rounds_env && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 12;
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    const std::string path = request.Path();
    const std::string colour = path == "/beside" ? "#22aa44" : path == "/background" ? "#cc2266" : "#2266cc";
    connection.Respond(200,
                       "<title>" + path + "</title><body style='margin:0;height:100vh;background:" + colour +
                           "'><a href='/beside' target='_blank' style='display:block;width:300px;height:100px;"
                           "background:#fff'>beside</a><p>" + std::string(2000, 'x') + "</p></body>",
                       "text/html");
  });
  AgentBrowser browser(headless ? "--headless" : "--window", xvfb ? xvfb->name() : "", server.Url("/opener"));
  std::string opener;
  if (!test_support::PollUntil([&] {
        for (const json& tab : browser.Tabs()) {
          if (tab.value("active", false) && !tab.value("loading", true) && tab.value("title", "") == "/opener") {
            opener = tab.value("id", "");
          }
        }
        return !opener.empty();
      }, 90000, 50)) {
    state.SkipWithError(("the browser never showed its page " + browser.why()).c_str());
    return;
  }
  const std::optional<json> opened =
      browser.Call("ombrix_tab_open", {{"url", server.Url("/background")}, {"foreground", false}, {"timeoutMs", 20000}});
  const std::string background = opened ? (*opened)["structuredContent"].value("tabId", "") : "";
  // The link, clicked by coordinates: real mouse input to the page.
  browser.Call("ombrix_page_click", {{"tabId", opener}, {"x", 50}, {"y", 40}});
  std::string beside;
  test_support::PollUntil([&] {
    for (const json& tab : browser.Tabs()) {
      if (!tab.value("loading", true) && tab.value("title", "") == "/beside") beside = tab.value("id", "");
    }
    return !beside.empty();
  }, 30000, 50);
  if (background.empty() || beside.empty()) {
    state.SkipWithError("the tabs did not open");
    return;
  }

  std::vector<double> shown_ms, background_ms, beside_ms;
  bool failed = false;
  auto time_capture = [&](const std::string& tab_id, std::vector<double>* into) {
    const Clock::time_point start = Clock::now();
    const std::optional<json> shot = browser.Call("ombrix_page_screenshot", {{"tabId", tab_id}, {"format", "png"}});
    const double ms = Ms(Clock::now() - start);
    if (!shot || shot->value("isError", true)) {
      failed = true;
      return;
    }
    into->push_back(ms);
  };
  for (auto _ : state) {
    for (int round = 0; round < rounds && !failed; ++round) {
      browser.Call("ombrix_tab_manage", {{"action", "activate"}, {"tabId", opener}});
      std::this_thread::sleep_for(std::chrono::milliseconds(kBehindMs));
      time_capture(opener, &shown_ms);
      time_capture(background, &background_ms);
      time_capture(beside, &beside_ms);
    }
  }
  if (failed) state.SkipWithError("a capture failed");
  state.counters["shown_ms_median"] = Median(shown_ms);
  state.counters["shown_ms_worst"] = Worst(shown_ms);
  state.counters["background_ms_median"] = Median(background_ms);
  state.counters["background_ms_worst"] = Worst(background_ms);
  state.counters["beside_ms_median"] = Median(beside_ms);
  state.counters["beside_ms_worst"] = Worst(beside_ms);
  state.counters["slow_beside"] =
      static_cast<double>(std::count_if(beside_ms.begin(), beside_ms.end(), [](double ms) { return ms > 1000; }));
  state.counters["rounds"] = static_cast<double>(beside_ms.size());
}
BENCHMARK(BM_BackgroundTabCapture)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
