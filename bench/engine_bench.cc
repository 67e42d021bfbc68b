// The cost of the engine layer against plain headless Chromium, measured in
// one run on the same executable. Each round drives both sides through the
// same scenario against the same loopback server, alternating which goes
// first, and the medians of the rounds are reported side by side with their
// ratio (engine / plain):
//   cold_ms           a new context's process started to a LOADED page
//   second_page_ms    a second page in that context, to loaded
//   navigate_ms       the first page navigated to a page of 61 requests, to loaded
//   navigate_watched_ms  (plain only) the same with the DevTools domains the
//                     engine runs on every page to see what it must: Network
//                     (document status and load errors) and Fetch (document
//                     requests paused for the request handlers); reported as
//                     plain_navigate_watched_ms and ratio_navigate_to_watched
//                     (engine navigate_ms / this), the in-run floor of what
//                     watching costs.
//   second_context_ms a second context while the first runs, to loaded
//   shutdown_ms       five running contexts let go until no process of theirs is left
//                     and the engine's temporary profiles are removed; its parts
//                     shutdown_pages_ms (the browsers closed) and shutdown_gone_ms
//                     (no process left)
//   pss1_mb           proportional set size of one context's process group with one page
//   pss5_mb           the same summed over five contexts
//   own1_mb, own5_mb  the same without file-backed pages (Pss_Anon + Pss_Shmem):
//                     the memory the process groups make for themselves. A
//                     page of Chromium's executable or libraries is divided
//                     among every process on the machine that maps it, so
//                     the PSS of one group moves with the Chromiums others
//                     run meanwhile (on a shared machine, by tens of MB);
//                     this part does not.
// Then, each round, the engine's processes after the program's exit
// (MeasureExit): exit_gone_ms / kill_gone_ms, the time from the program's
// own end after CefShutdown / from its SIGKILL until no process of its
// Chromium is left (median, and _max_ms the worst), and exit_alive_1s /
// kill_alive_1s, the most processes still alive 1 s after.
// "Plain" is the Chromium executable the engine runs, driven over its
// DevTools pipe by the few lines below (no library): launch, open a tab,
// attach, navigate, wait for the load event. It runs twice each round: as
// anyone would start it (plain_*, ratio_*), and with the switches the engine
// gives its own processes (switched_*, ratio_switched_*), which any user of
// Chromium could pass too, so that the last ratio is the engine's own cost.
// The engine's shutdown is also timed with five contexts that each have a
// profile folder, as the program's workspaces and accounts have, and whose
// Chromium closes in order (saving cookies and preferences) rather than
// being ended: engine_shutdown_folders_ms; its parts, from the start of the
// shutdown: shutdown_folders_pages_ms (every browser closed), _released_ms
// (every context host gone, so each Chromium was asked to close) and
// _gone_ms (no process left). Its anchor is the same scenario on the
// switched plain side, run next to it: five Chromiums with one loaded page
// each, settled, then closed together (switched_shutdown_folders_ms,
// ratio_switched_shutdown_folders_ms). On both sides
// shutdown_folders_exited_ms is the moment the last of the five browser
// processes has ended (every thread gone, seen on a pidfd), so the time to
// ask Chromium to close, Chromium's own close and the end of its helpers
// after it can be told apart. The plain side's own shutdown_ms
// (a context that navigated and had two pages, after the other measures)
// is a different scenario; plain_shutdown_folders_ms stays that one.
// OMBRIX_BENCH_LIST_PROCESSES=1 lists each measured process's kind and PSS
// on stderr, to show where the memory goes.
// Real Chromium; run by hand:
//   ./build/bench/ombrix_bench --benchmark_filter=EngineAgainstPlain
// OMBRIX_BENCH_ROUNDS sets the number of rounds (5). The engine's contexts
// are temporary (no cache path), as the plain side's profiles are thrown
// away; OMBRIX_BENCH_PROFILE_FOLDERS=1 gives each a profile folder of its
// own instead in every row.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef_app.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_load_handler.h"
#include "engine/cef_request_context.h"
#include "engine/cef_task.h"
#include "engine/chromium_launcher.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/process_reaper.h"
#include "engine/process_stat.h"
#include "platform/process.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- The pages both sides load ----

// "/page": a small document. "/many": a document with 60 subresources
// (scripts, styles, images), none cacheable, so every navigation asks for all.
class PageServer {
 public:
  PageServer()
      : server_([](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const std::string path = request.Path();
          const std::vector<std::pair<std::string, std::string>> no_store = {{"Cache-Control", "no-store"}};
          if (path == "/many") {
            std::string html = "<!doctype html><title>many</title>";
            for (int i = 0; i < 20; ++i) html += "<script src=\"/s" + std::to_string(i) + ".js\"></script>";
            for (int i = 0; i < 10; ++i) html += "<link rel=stylesheet href=\"/c" + std::to_string(i) + ".css\">";
            for (int i = 0; i < 30; ++i) html += "<img src=\"/i" + std::to_string(i) + ".svg\">";
            connection.Respond(200, html, "text/html", no_store);
          } else if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
            connection.Respond(200, "window.n = (window.n || 0) + 1;", "text/javascript", no_store);
          } else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".css") == 0) {
            connection.Respond(200, "body { margin: 0 }", "text/css", no_store);
          } else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0) {
            connection.Respond(200, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>",
                               "image/svg+xml", no_store);
          } else {
            connection.Respond(200, "<!doctype html><title>page</title><p>hello</p>", "text/html", no_store);
          }
        }) {}
  std::string Url(const std::string& path) const { return server_.Url(path); }

 private:
  test_support::LoopbackHttpServer server_;
};

// ---- Memory and process groups ----

long ProcField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// The processes of process group `pgid` that have not ended, and, when
// `profile` is given, every other one started for that profile folder
// (Chromium's crash handler leaves the group). A zombie has ended: it only
// waits for its parent, or init, to reap it.
std::vector<pid_t> GroupMembers(pid_t pgid, const std::string& profile = "") {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Fields from "state" on: the state, the parent, the process group.
    const std::vector<std::string> fields = cef_engine::ProcessStatFields(std::stol(name));
    if (fields.size() < 3 || fields[0] == "Z" || fields[0] == "X") continue;
    bool ours = fields[2] == std::to_string(pgid);
    if (!ours && !profile.empty()) {
      ours = cef_engine::ReadProcessFile(std::stol(name), "cmdline").find(profile) != std::string::npos;
    }
    if (ours) members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  if (proc) closedir(proc);
  return members;
}

// What a process of Chromium is: its --type (the browser has none), and for
// a renderer whether it runs an extension.
std::string ProcessKind(pid_t pid) {
  const std::string cmdline = cef_engine::ReadProcessFile(pid, "cmdline");
  std::string kind = "browser";
  const size_t type = cmdline.find("--type=");
  if (type != std::string::npos) kind = cmdline.substr(type + 7, cmdline.find_first_of(std::string(" \0", 2), type) - type - 7);
  if (cmdline.find("--extension-process") != std::string::npos) kind += "(extension)";
  return kind;
}

struct GroupMemory {
  double pss_mb = 0;
  double own_mb = 0;  // Pss_Anon + Pss_Shmem
  GroupMemory& operator+=(const GroupMemory& other) {
    pss_mb += other.pss_mb;
    own_mb += other.own_mb;
    return *this;
  }
};

// With OMBRIX_BENCH_LIST_PROCESSES=1, each process measured is listed on
// stderr with its kind and PSS, to show where the memory goes.
GroupMemory GroupPssMb(pid_t pgid, const char* label = "") {
  const bool list = std::getenv("OMBRIX_BENCH_LIST_PROCESSES") != nullptr;
  long pss = 0;
  long own = 0;
  for (pid_t pid : GroupMembers(pgid)) {
    const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    const long one = ProcField(rollup, "Pss:");
    const long one_own = ProcField(rollup, "Pss_Anon:") + ProcField(rollup, "Pss_Shmem:");
    if (list) {
      std::fprintf(stderr, "%s group %d: %-28s %7.1f MB (own %.1f MB)\n", label, pgid, ProcessKind(pid).c_str(),
                   one / 1024.0, one_own / 1024.0);
    }
    pss += one;
    own += one_own;
  }
  return {pss / 1024.0, own / 1024.0};
}

// Whether process `pid` still runs (a zombie has ended).
bool ProcessRuns(pid_t pid) {
  const std::vector<std::string> fields = cef_engine::ProcessStatFields(pid);
  return fields.size() >= 1 && fields[0] != "Z" && fields[0] != "X";
}

// No process of `groups` is left. While a group's leader (its browser
// process) runs, that one file says so: the walk over every process of the
// machine, which costs a core when repeated each millisecond, is left for
// the helpers after it, as the plain side waits for its browser to end
// before it looks for them.
bool GroupsGone(const std::vector<pid_t>& groups) {
  for (pid_t group : groups) {
    if (ProcessRuns(group)) return false;
  }
  for (pid_t group : groups) {
    if (::kill(-group, 0) == 0 && !GroupMembers(group).empty()) return false;
  }
  return true;
}

// Times, on a thread of its own, until every process of `pids` has ended
// (its last thread gone), from `start`. It sleeps in poll on their pidfds,
// so it costs neither side any CPU, and it is the same for both sides.
class ExitWatch {
 public:
  ExitWatch(const std::vector<pid_t>& pids, Clock::time_point start) {
    std::vector<pollfd> ends;
    for (pid_t pid : pids) {
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) {  // no pidfds: no figure
        for (const pollfd& end : ends) ::close(end.fd);
        return;
      }
      ends.push_back({fd, POLLIN, 0});
    }
    watcher_ = std::thread([this, ends, start]() mutable {
      const auto deadline = start + std::chrono::milliseconds(kWatchMs);
      while (!ends.empty() && Clock::now() < deadline) {
        if (::poll(ends.data(), ends.size(), 100) < 0 && errno != EINTR) break;
        for (auto it = ends.begin(); it != ends.end();) {
          if (it->revents != 0) {
            ::close(it->fd);
            it = ends.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (ends.empty()) exited_ms_ = MsSince(start);
      for (const pollfd& end : ends) ::close(end.fd);
    });
  }
  ~ExitWatch() { Join(); }
  // The ms until the last one ended (0 when not seen).
  double Join() {
    if (watcher_.joinable()) watcher_.join();
    return exited_ms_;
  }

 private:
  static constexpr int kWatchMs = 30000;
  std::thread watcher_;
  double exited_ms_ = 0;
};

// ---- Figures ----

struct Figures {
  double cold_ms = 0;
  double second_page_ms = 0;
  double navigate_ms = 0;
  double navigate_watched_ms = 0;
  double second_context_ms = 0;
  double shutdown_ms = 0;
  // The parts of shutdown_ms: every page closed (the engine's browsers'
  // OnBeforeClose; 0 for plain), and every process gone (the rest is the
  // removal of the engine's temporary profiles).
  double shutdown_pages_ms = 0;
  double shutdown_gone_ms = 0;
  // Five contexts with profile folders (engine only; the plain side's
  // profiles are folders in every run, so its shutdown_ms is the match).
  double shutdown_folders_ms = 0;
  double shutdown_folders_pages_ms = 0;
  double shutdown_folders_released_ms = 0;
  double shutdown_folders_gone_ms = 0;
  // Every browser process (the group leaders) has ended.
  double shutdown_folders_exited_ms = 0;
  double pss1_mb = 0;
  double pss5_mb = 0;
  double own1_mb = 0;
  double own5_mb = 0;
  bool ok = true;
  std::string error;
};

constexpr int kContexts = 5;
constexpr int kSettleMs = 1500;
constexpr int kTimeoutMs = 30000;

// ---- Plain Chromium over its pipe ----

class PlainChromium {
 public:
  PlainChromium() = default;
  ~PlainChromium() { Kill(); }

  // With `engine_switches`, Chromium gets the switches the engine gives its
  // own processes (no extension: the engine's helper is part of its cost).
  bool Launch(std::string* error, bool engine_switches) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    platform::SpawnOptions spawn;
    if (engine_switches) {
      cef_engine::EngineLaunchOptions options;
      options.user_data_dir = profile_.path().string();
      spawn.argv = cef_engine::ChromiumArguments(options);
    } else {
      spawn.argv = {cef_engine::FindChromiumExecutable(), "--headless", "--remote-debugging-pipe", "--no-first-run",
                    "--user-data-dir=" + profile_.path().string()};
      if (::geteuid() == 0) spawn.argv.push_back("--no-sandbox");
    }
    spawn.fd_map = {{3, fds[1]}, {4, fds[1]}};
    spawn.quiet = true;
    std::optional<pid_t> pid = platform::Spawn(spawn, error);
    ::close(fds[1]);
    if (!pid) {
      ::close(fds[0]);
      return false;
    }
    pid_ = *pid;
    fd_ = fds[0];
    return true;
  }

  // A new tab loaded with `url`; its session id, or "" on failure.
  std::string OpenPage(const std::string& url) {
    json created = Call("", "Target.createTarget", {{"url", "about:blank"}});
    if (!created.contains("targetId")) return "";
    json attached = Call("", "Target.attachToTarget", {{"targetId", created["targetId"]}, {"flatten", true}});
    if (!attached.contains("sessionId")) return "";
    const std::string session = attached["sessionId"];
    Call(session, "Page.enable", json::object());
    return Navigate(session, url) ? session : "";
  }

  // Turns on the domains the engine runs on its pages: from then on, paused
  // document requests go on at once.
  void WatchAsTheEngineDoes(const std::string& session) {
    Call(session, "Network.enable", {{"maxTotalBufferSize", 1 << 20}, {"maxResourceBufferSize", 1 << 18}});
    Call(session, "Fetch.enable",
         {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}});
    continue_paused_ = true;
  }

  bool Navigate(const std::string& session, const std::string& url) {
    Call(session, "Page.navigate", {{"url", url}});
    return WaitEvent(session, "Page.loadEventFired");
  }

  // Asks the browser to close; returns once its process group is gone.
  void Close() {
    if (pid_ <= 0) return;
    Send("", "Browser.close", json::object());
    platform::WaitForExit(pid_, 10000);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!GroupsGone({pid_}) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Kill();
  }

  pid_t pid() const { return pid_; }

 private:
  void Kill() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      platform::WaitForExit(pid_, 5000);
      pid_ = 0;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int Send(const std::string& session, const std::string& method, const json& params) {
    json message = {{"id", ++last_id_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = message.dump() + '\0';
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return -1;
      sent += static_cast<size_t>(n);
    }
    return last_id_;
  }

  // The result of a call (an empty object when it failed or timed out).
  json Call(const std::string& session, const std::string& method, const json& params) {
    const int id = Send(session, method, params);
    if (id < 0) return json::object();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (Clock::now() < deadline) {
      json message;
      if (!Read(&message)) return json::object();
      if (message.value("id", 0) == id) return message.value("result", json::object());
      if (message.contains("method")) events_.push_back(std::move(message));
    }
    return json::object();
  }

  bool WaitEvent(const std::string& session, const std::string& method) {
    auto matches = [&](const json& m) {
      return m.value("method", "") == method && m.value("sessionId", "") == session;
    };
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (matches(*it)) {
        events_.erase(it);
        return true;
      }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (Clock::now() < deadline) {
      json message;
      if (!Read(&message)) return false;
      if (matches(message)) return true;
    }
    return false;
  }

  bool Read(json* message) {
    while (true) {
      const size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        *message = json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (!message->is_object()) continue;
        if (continue_paused_ && message->value("method", "") == "Fetch.requestPaused") {
          Send(message->value("sessionId", ""), "Fetch.continueRequest",
               {{"requestId", (*message)["params"].value("requestId", "")}});
          continue;
        }
        return true;
      }
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, kTimeoutMs) <= 0) return false;
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  test_support::TempDir profile_;
  pid_t pid_ = 0;
  int fd_ = -1;
  int last_id_ = 0;
  bool continue_paused_ = false;
  std::string buffer_;
  std::deque<json> events_;
};

// With `watched`, only up to the navigation, which is then measured with
// the page watched as the engine watches its pages (navigate_watched_ms).
Figures RunPlain(const PageServer& pages, int round, bool engine_switches, bool watched = false) {
  Figures f;
  auto fail = [&f](const std::string& why) {
    f.ok = false;
    f.error = "plain: " + why;
    return f;
  };
  std::vector<std::unique_ptr<PlainChromium>> browsers;
  std::string error;

  auto start = Clock::now();
  browsers.push_back(std::make_unique<PlainChromium>());
  if (!browsers[0]->Launch(&error, engine_switches)) return fail(error);
  const std::string first = browsers[0]->OpenPage(pages.Url("/page?cold" + std::to_string(round)));
  if (first.empty()) return fail("no first page");
  f.cold_ms = MsSince(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  const GroupMemory one = GroupPssMb(browsers[0]->pid(), engine_switches ? "switched" : "plain");
  f.pss1_mb = one.pss_mb;
  f.own1_mb = one.own_mb;

  start = Clock::now();
  if (browsers[0]->OpenPage(pages.Url("/page?second")).empty()) return fail("no second page");
  f.second_page_ms = MsSince(start);

  if (watched) {
    // Only the navigation, with the first page watched as the engine
    // watches its pages.
    browsers[0]->WatchAsTheEngineDoes(first);
    start = Clock::now();
    if (!browsers[0]->Navigate(first, pages.Url("/many?watched=" + std::to_string(round)))) {
      return fail("no watched many load");
    }
    f.navigate_watched_ms = MsSince(start);
    return f;
  }

  start = Clock::now();
  if (!browsers[0]->Navigate(first, pages.Url("/many?r=" + std::to_string(round)))) return fail("no many load");
  f.navigate_ms = MsSince(start);

  for (int i = 1; i < kContexts; ++i) {
    start = Clock::now();
    browsers.push_back(std::make_unique<PlainChromium>());
    if (!browsers[i]->Launch(&error, engine_switches)) return fail(error);
    if (browsers[i]->OpenPage(pages.Url("/page?ctx" + std::to_string(i))).empty()) return fail("no context page");
    if (i == 1) f.second_context_ms = MsSince(start);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  GroupMemory five;
  for (auto& browser : browsers) five += GroupPssMb(browser->pid(), engine_switches ? "switched5" : "plain5");
  f.pss5_mb = five.pss_mb;
  f.own5_mb = five.own_mb;

  start = Clock::now();
  std::vector<std::thread> closers;
  for (auto& browser : browsers) closers.emplace_back([&browser] { browser->Close(); });
  for (auto& closer : closers) closer.join();
  f.shutdown_ms = MsSince(start);
  f.shutdown_gone_ms = f.shutdown_ms;
  return f;
}

// Five switched plain Chromiums with one loaded page each, settled, then
// closed together: the plain match of RunEngineFolderShutdown.
double RunPlainFolderShutdown(const PageServer& pages, int round, double* exited_ms, std::string* error) {
  std::vector<std::unique_ptr<PlainChromium>> browsers;
  for (int i = 0; i < kContexts; ++i) {
    browsers.push_back(std::make_unique<PlainChromium>());
    if (!browsers[i]->Launch(error, /*engine_switches=*/true)) return 0;
    if (browsers[i]->OpenPage(pages.Url("/page?folder" + std::to_string(round) + "-" + std::to_string(i))).empty()) {
      *error = "plain: no page in a folder profile";
      return 0;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  std::vector<pid_t> leaders;
  for (auto& browser : browsers) leaders.push_back(browser->pid());
  const auto start = Clock::now();
  ExitWatch exits(leaders, start);
  std::vector<std::thread> closers;
  for (auto& browser : browsers) closers.emplace_back([&browser] { browser->Close(); });
  for (auto& closer : closers) closer.join();
  const double ms = MsSince(start);
  *exited_ms = exits.Join();
  return ms;
}

// ---- The engine ----

class BenchApp : public CefApp {
  IMPLEMENT_REFCOUNTING(BenchApp);
};

// True while Pump runs the loop: the client's handlers end that run, so the
// pump looks at its condition.
bool pumping = false;
void WakePump() {
  if (pumping) CefQuitMessageLoop();
}

class PageClient : public CefClient, public CefLifeSpanHandler, public CefLoadHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> created) override { browser = created; }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    closed = true;
    browser = nullptr;
    WakePump();
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override {
    if (!frame->IsMain()) return;
    ++loads;
    WakePump();
  }
  CefRefPtr<CefBrowser> browser;
  int loads = 0;
  bool closed = false;
  IMPLEMENT_REFCOUNTING(PageClient);
};

// Runs the engine's message loop as the program does (CefRunMessageLoop:
// a task runs as soon as it is posted, with no nap between polls, as the
// plain side's blocking read), until `done` holds or `timeout_ms` passed.
// `done` is looked at whenever the client's handlers wake the pump.
bool Pump(const std::function<bool()>& done, int timeout_ms) {
  auto timed_out = std::make_shared<bool>(false);
  cef_engine::PostUi(
      [timed_out] {
        *timed_out = true;
        CefQuitMessageLoop();
      },
      timeout_ms);
  pumping = true;
  while (!done() && !*timed_out) CefRunMessageLoop();
  pumping = false;
  // The time-out task stays queued; once it no longer matters it only ends
  // a later loop early, which then looks at its own condition and goes on.
  return done();
}

// Runs the loop for `ms`.
void PumpFor(int ms) { Pump([] { return false; }, ms); }

// Polls a condition outside the engine (processes ending) while the loop
// runs, every millisecond as the plain side does.
bool PumpPolling(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    PumpFor(1);
  }
  return true;
}

struct EnginePage {
  CefRefPtr<PageClient> client = new PageClient();
  CefRefPtr<CefBrowserView> view;
};

bool OpenEnginePage(EnginePage* page, CefRefPtr<CefRequestContext> context, const std::string& url) {
  page->view = CefBrowserView::CreateBrowserView(page->client, url, CefBrowserSettings(), nullptr, context, nullptr);
  return Pump([&] { return page->client->loads > 0; }, kTimeoutMs);
}

pid_t ContextPid(const CefRefPtr<CefRequestContext>& context) {
  auto host = context->HostIfRunning();
  return host ? host->pid() : 0;
}

// A context as the run asks for: temporary, or with a profile folder of its
// own under `folders` (always with `with_folder`).
CefRefPtr<CefRequestContext> CreateBenchContext(const test_support::TempDir& folders, int index,
                                                bool with_folder = false) {
  CefRequestContextSettings settings;
  const char* kept = std::getenv("OMBRIX_BENCH_PROFILE_FOLDERS");
  if (with_folder || (kept && std::string(kept) == "1")) {
    settings.cache_path = (folders / ("context" + std::to_string(index))).string();
  }
  return CefRequestContext::CreateContext(settings, nullptr);
}

// Lets every view go and times until no process of `groups` is left and the
// engine's temporary profiles are removed; `pages_ms` gets the part until
// every browser closed.
double ShutDown(std::vector<CefRefPtr<CefRequestContext>>* contexts, std::vector<std::unique_ptr<EnginePage>>* views,
                const std::vector<pid_t>& groups, double* pages_ms = nullptr, double* gone_ms = nullptr,
                double* released_ms = nullptr, double* exited_ms = nullptr) {
  const auto start = Clock::now();
  std::optional<ExitWatch> exits;
  if (exited_ms) exits.emplace(groups, start);
  for (auto& view : *views) view->view = nullptr;
  Pump([&] { return std::all_of(views->begin(), views->end(), [](auto& v) { return v->client->closed; }); },
       kTimeoutMs);
  if (pages_ms) *pages_ms = MsSince(start);
  contexts->clear();
  views->clear();
  // Each host asks its Chromium to close as it goes.
  if (released_ms) {
    PumpPolling([] { return cef_engine::ContextHost::LiveHosts().empty(); }, kTimeoutMs);
    *released_ms = MsSince(start);
  }
  PumpPolling([&] { return GroupsGone(groups); }, kTimeoutMs);
  if (gone_ms) *gone_ms = MsSince(start);
  cef_engine::JoinAllReapers();
  const double ms = MsSince(start);
  if (exits) *exited_ms = exits->Join();
  return ms;
}

// Five contexts with a profile folder each and one loaded page, then their
// shutdown.
double RunEngineFolderShutdown(const PageServer& pages, int round, Figures* figures, std::string* error) {
  test_support::TempDir folders;
  std::vector<CefRefPtr<CefRequestContext>> contexts;
  std::vector<std::unique_ptr<EnginePage>> views;
  std::vector<pid_t> groups;
  for (int i = 0; i < kContexts; ++i) {
    contexts.push_back(CreateBenchContext(folders, i, /*with_folder=*/true));
    views.push_back(std::make_unique<EnginePage>());
    if (!OpenEnginePage(views.back().get(), contexts[i],
                        pages.Url("/page?folder" + std::to_string(round) + "-" + std::to_string(i)))) {
      *error = "engine: no page in a context with a folder";
      return 0;
    }
    groups.push_back(ContextPid(contexts[i]));
  }
  PumpFor(kSettleMs);
  return ShutDown(&contexts, &views, groups, &figures->shutdown_folders_pages_ms, &figures->shutdown_folders_gone_ms,
                  &figures->shutdown_folders_released_ms, &figures->shutdown_folders_exited_ms);
}

Figures RunEngine(const PageServer& pages, int round) {
  Figures f;
  test_support::TempDir folders;
  auto fail = [&f](const std::string& why) {
    f.ok = false;
    f.error = "engine: " + why;
    return f;
  };
  std::vector<CefRefPtr<CefRequestContext>> contexts;
  std::vector<std::unique_ptr<EnginePage>> views;

  auto start = Clock::now();
  contexts.push_back(CreateBenchContext(folders, 0));
  views.push_back(std::make_unique<EnginePage>());
  if (!OpenEnginePage(views[0].get(), contexts[0], pages.Url("/page?cold" + std::to_string(round)))) {
    return fail("no first page");
  }
  f.cold_ms = MsSince(start);
  PumpFor(kSettleMs);
  const GroupMemory one = GroupPssMb(ContextPid(contexts[0]), "engine");
  f.pss1_mb = one.pss_mb;
  f.own1_mb = one.own_mb;

  start = Clock::now();
  views.push_back(std::make_unique<EnginePage>());
  if (!OpenEnginePage(views[1].get(), contexts[0], pages.Url("/page?second"))) return fail("no second page");
  f.second_page_ms = MsSince(start);

  start = Clock::now();
  PageClient* first = views[0]->client.get();
  const int loads_before = first->loads;
  first->browser->GetMainFrame()->LoadURL(pages.Url("/many?r=" + std::to_string(round)));
  if (!Pump([&] { return first->loads > loads_before; }, kTimeoutMs)) return fail("no many load");
  f.navigate_ms = MsSince(start);

  for (int i = 1; i < kContexts; ++i) {
    start = Clock::now();
    contexts.push_back(CreateBenchContext(folders, i));
    views.push_back(std::make_unique<EnginePage>());
    if (!OpenEnginePage(views.back().get(), contexts[i], pages.Url("/page?ctx" + std::to_string(i)))) {
      return fail("no context page");
    }
    if (i == 1) f.second_context_ms = MsSince(start);
  }
  PumpFor(kSettleMs);
  std::vector<pid_t> groups;
  for (auto& context : contexts) {
    groups.push_back(ContextPid(context));
    const GroupMemory group = GroupPssMb(groups.back(), "engine5");
    f.pss5_mb += group.pss_mb;
    f.own5_mb += group.own_mb;
  }

  // The temporary profiles are removed once their processes are gone.
  f.shutdown_ms = ShutDown(&contexts, &views, groups, &f.shutdown_pages_ms, &f.shutdown_gone_ms);
  return f;
}

// ---- After the program's exit ----
//
// A child copy of this binary (BM_EngineExitChild, registered only in the
// child) starts a context with one loaded page, reports the process group of
// its Chromium, and then either ends as the program does (CefShutdown, then
// exit) or waits to be killed (SIGKILL: no shutdown of its own runs). The
// parent times from the child's end until no process of that group, nor any
// other started for its profile folder, is left, and counts those still
// alive 1 s after it.

constexpr char kExitChildEnv[] = "OMBRIX_BENCH_EXIT_CHILD";  // "<exit|kill> <report file> <url>"

void BM_EngineExitChild(benchmark::State& state) {
  std::istringstream words(std::getenv(kExitChildEnv));
  std::string mode;
  std::string report;
  std::string url;
  words >> mode >> report >> url;
  std::string name = "engine_bench_exit_child";
  char* argv[] = {name.data(), nullptr};
  CefMainArgs args(1, argv);
  if (!CefInitialize(args, CefSettings(), new BenchApp(), nullptr)) std::_Exit(2);
  for (auto _ : state) {
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    auto page = std::make_unique<EnginePage>();
    if (!OpenEnginePage(page.get(), context, url)) std::_Exit(3);
    {
      std::ofstream out(report + ".tmp");
      out << ContextPid(context) << '\n' << context->HostIfRunning()->user_data_dir() << '\n';
    }
    std::rename((report + ".tmp").c_str(), report.c_str());
    if (mode == "kill") {
      PumpFor(kTimeoutMs * 2);  // the parent kills it first
      std::_Exit(4);
    }
    page->view = nullptr;
    Pump([&] { return page->client->closed; }, kTimeoutMs);
    page.reset();
    context = nullptr;
  }
  CefShutdown();
  std::fflush(nullptr);
  std::_Exit(0);
}

const bool exit_child_registered =
    std::getenv(kExitChildEnv) &&
    benchmark::RegisterBenchmark("BM_EngineExitChild", BM_EngineExitChild)->Iterations(1) != nullptr;

struct ExitFigures {
  double gone_ms = 0;
  double alive_1s = 0;
  bool ok = true;
  std::string error;
};

// Waits for `pid` without the polling period of platform::WaitForExit.
void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

ExitFigures MeasureExit(const PageServer& pages, const std::string& mode) {
  ExitFigures f;
  auto fail = [&f, &mode](const std::string& why) {
    f.ok = false;
    f.error = mode + " child: " + why;
    return f;
  };
  test_support::TempDir dir;
  const std::string report = (dir / "group").string();
  platform::SpawnOptions spawn;
  spawn.argv = {"/proc/self/exe", "--benchmark_filter=BM_EngineExitChild"};
  spawn.extra_env = {std::string(kExitChildEnv) + "=" + mode + " " + report + " " + pages.Url("/page?" + mode)};
  spawn.quiet = true;
  std::string error;
  std::optional<pid_t> child = platform::Spawn(spawn, &error);
  if (!child) return fail(error);
  pid_t group = 0;
  std::string profile;
  const auto started = Clock::now();
  while (true) {
    std::ifstream in(report);
    if (in >> group >> profile && group > 0) break;
    if (::waitpid(*child, nullptr, WNOHANG) == *child) return fail("ended before its page loaded");
    if (Clock::now() - started > std::chrono::milliseconds(kTimeoutMs * 2)) {
      ::kill(*child, SIGKILL);
      Reap(*child);
      return fail("no page");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Clock::time_point ended;
  if (mode == "kill") {
    ::kill(*child, SIGKILL);
    ended = Clock::now();
    Reap(*child);
  } else {
    Reap(*child);
    ended = Clock::now();
  }
  bool sampled = false;
  std::vector<pid_t> alive = GroupMembers(group, profile);
  while (!alive.empty() && Clock::now() - ended < std::chrono::seconds(15)) {
    if (!sampled && Clock::now() - ended >= std::chrono::seconds(1)) {
      f.alive_1s = static_cast<double>(alive.size());
      sampled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    alive = GroupMembers(group, profile);
  }
  f.gone_ms = MsSince(ended);
  for (pid_t pid : alive) ::kill(pid, SIGKILL);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);  // a killed program's is swept at the next start
  return f;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void BM_EngineAgainstPlainChromium(benchmark::State& state) {
  // OMBRIX_BENCH_ENGINE_ARGS: switches for the engine's processes, to weigh
  // a flag ("--enable-features=NetworkServiceInProcess2 --in-process-gpu").
  std::vector<std::string> words = {"engine_bench"};
  if (const char* extra = std::getenv("OMBRIX_BENCH_ENGINE_ARGS")) {
    std::istringstream in(extra);
    for (std::string word; in >> word;) words.push_back(word);
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  CefMainArgs args(static_cast<int>(words.size()), argv.data());
  if (!CefInitialize(args, CefSettings(), new BenchApp(), nullptr)) {
    state.SkipWithError("the engine did not start");
    return;
  }
  const char* rounds_env = std::getenv("OMBRIX_BENCH_ROUNDS");
  const int rounds = rounds_env && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 5;
  PageServer pages;
  std::vector<Figures> engine;
  std::vector<Figures> plain;
  std::vector<Figures> switched;
  std::map<std::string, std::vector<ExitFigures>> exits;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      // Alternate which side goes first, so drift in the machine's load
      // falls on both.
      Figures e;
      Figures p;
      Figures s;
      std::string folder_error;
      double plain_folders_ms = 0;
      double plain_folders_exited_ms = 0;
      if (round % 2 == 0) {
        e = RunEngine(pages, round);
        e.shutdown_folders_ms = RunEngineFolderShutdown(pages, round, &e, &folder_error);
        plain_folders_ms = RunPlainFolderShutdown(pages, round, &plain_folders_exited_ms, &folder_error);
        s = RunPlain(pages, round, /*engine_switches=*/true);
        p = RunPlain(pages, round, /*engine_switches=*/false);
      } else {
        p = RunPlain(pages, round, /*engine_switches=*/false);
        s = RunPlain(pages, round, /*engine_switches=*/true);
        plain_folders_ms = RunPlainFolderShutdown(pages, round, &plain_folders_exited_ms, &folder_error);
        e = RunEngine(pages, round);
        e.shutdown_folders_ms = RunEngineFolderShutdown(pages, round, &e, &folder_error);
      }
      const Figures w = RunPlain(pages, round, /*engine_switches=*/false, /*watched=*/true);
      p.navigate_watched_ms = w.navigate_watched_ms;
      if (!e.ok || !p.ok || !s.ok || !w.ok || !folder_error.empty()) {
        state.SkipWithError((!e.ok ? e.error : !p.ok ? p.error : !s.ok ? s.error : !w.ok ? w.error : folder_error).c_str());
        break;
      }
      // Every plain profile is a folder; the switched side also ran the
      // engine's folder scenario.
      p.shutdown_folders_ms = p.shutdown_ms;
      s.shutdown_folders_ms = plain_folders_ms;
      s.shutdown_folders_exited_ms = plain_folders_exited_ms;
      engine.push_back(e);
      plain.push_back(p);
      switched.push_back(s);
      for (const char* mode : {"exit", "kill"}) {
        ExitFigures x = MeasureExit(pages, mode);
        if (!x.ok) {
          state.SkipWithError(x.error.c_str());
          break;
        }
        exits[mode].push_back(x);
      }
    }
  }
  const std::vector<std::pair<const char*, double Figures::*>> measures = {
      {"cold_ms", &Figures::cold_ms},
      {"second_page_ms", &Figures::second_page_ms},
      {"navigate_ms", &Figures::navigate_ms},
      {"second_context_ms", &Figures::second_context_ms},
      {"shutdown_ms", &Figures::shutdown_ms},
      {"shutdown_pages_ms", &Figures::shutdown_pages_ms},
      {"shutdown_gone_ms", &Figures::shutdown_gone_ms},
      {"shutdown_folders_ms", &Figures::shutdown_folders_ms},
      {"shutdown_folders_pages_ms", &Figures::shutdown_folders_pages_ms},
      {"shutdown_folders_released_ms", &Figures::shutdown_folders_released_ms},
      {"shutdown_folders_gone_ms", &Figures::shutdown_folders_gone_ms},
      {"shutdown_folders_exited_ms", &Figures::shutdown_folders_exited_ms},
      {"pss1_mb", &Figures::pss1_mb},
      {"pss5_mb", &Figures::pss5_mb},
      {"own1_mb", &Figures::own1_mb},
      {"own5_mb", &Figures::own5_mb}};
  for (const auto& [name, field] : measures) {
    std::vector<double> e;
    std::vector<double> p;
    std::vector<double> s;
    for (const auto& figures : engine) e.push_back(figures.*field);
    for (const auto& figures : plain) p.push_back(figures.*field);
    for (const auto& figures : switched) s.push_back(figures.*field);
    const double engine_median = Median(e);
    const double plain_median = Median(p);
    const double switched_median = Median(s);
    state.counters[std::string("engine_") + name] = engine_median;
    state.counters[std::string("plain_") + name] = plain_median;
    state.counters[std::string("ratio_") + name] = plain_median > 0 ? engine_median / plain_median : 0;
    state.counters[std::string("switched_") + name] = switched_median;
    state.counters[std::string("ratio_switched_") + name] = switched_median > 0 ? engine_median / switched_median : 0;
  }
  // The engine's navigation against plain Chromium watched as the engine
  // watches its pages.
  std::vector<double> watched;
  for (const auto& figures : plain) watched.push_back(figures.navigate_watched_ms);
  state.counters["plain_navigate_watched_ms"] = Median(watched);
  state.counters["ratio_navigate_to_watched"] =
      Median(watched) > 0 ? state.counters["engine_navigate_ms"] / Median(watched) : 0;
  // After the program's exit: the median and the worst time until its
  // Chromium is gone, and the most processes alive 1 s after.
  for (const auto& [mode, figures] : exits) {
    std::vector<double> gone;
    double alive = 0;
    for (const auto& x : figures) {
      gone.push_back(x.gone_ms);
      alive = std::max(alive, x.alive_1s);
    }
    state.counters[mode + "_gone_ms"] = Median(gone);
    state.counters[mode + "_gone_max_ms"] = gone.empty() ? 0 : *std::max_element(gone.begin(), gone.end());
    state.counters[mode + "_alive_1s"] = alive;
  }
  CefShutdown();
}
BENCHMARK(BM_EngineAgainstPlainChromium)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
