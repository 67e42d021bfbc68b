// The context hosts of this process: one per cache path while it lives (a
// temporary profile always gets its own), and the shutdown that saves their
// session cookies while the processes still answer, then ends them all.
// The first host of the process sweeps the temporary profiles that a killed
// run left behind, and every temporary profile is marked as ours.
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "engine/browser_impl.h"
#include "engine/cef_app.h"
#include "engine/cef_task.h"
#include "engine/context_host.h"
#include "engine/process_reaper.h"
#include "engine/closure_task.h"
#include "engine/temporary_profiles.h"

namespace cef_engine {
namespace {

// How long the shutdown waits for a process's session cookies.
constexpr auto kSessionSaveWait = std::chrono::seconds(3);

struct Registry {
  std::map<std::string, std::weak_ptr<ContextHost>> by_path;
  std::vector<std::weak_ptr<ContextHost>> all;
  bool hook_added = false;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

std::shared_ptr<ContextHost> ContextHost::Acquire(const Config& config) {
  CEF_REQUIRE_UI_THREAD();
  Registry& registry = GetRegistry();
  if (!registry.hook_added) {
    registry.hook_added = true;
    AddLifecycleHook({nullptr, [] { ContextHost::StopAll(); }});
    // Left-behind profiles can be large: they go on a file thread, off the
    // way to the first page. A folder of ours is never taken: it is either
    // marked with this process or younger than the sweep's age limit.
    std::error_code ec;
    const std::filesystem::path temp_root = std::filesystem::temp_directory_path(ec);
    if (!ec) {
      PostFunction(TID_FILE_BACKGROUND, [root = temp_root.string()] { SweepStaleTemporaryProfiles(root); });
    }
  }
  if (!config.cache_path.empty()) {
    auto it = registry.by_path.find(config.cache_path);
    if (it != registry.by_path.end()) {
      if (auto host = it->second.lock()) {
        if (host->state_ != State::kStopped) return host;
      }
    }
  }
  auto host = std::make_shared<ContextHost>(config);
  if (config.cache_path.empty() && !host->user_data_dir().empty()) {
    MarkTemporaryProfileOwner(host->user_data_dir());
  }
  if (!config.cache_path.empty()) registry.by_path[config.cache_path] = host;
  registry.all.push_back(host);
  return host;
}

std::vector<std::shared_ptr<ContextHost>> ContextHost::LiveHosts() {
  CEF_REQUIRE_UI_THREAD();
  std::vector<std::shared_ptr<ContextHost>> hosts;
  auto& all = GetRegistry().all;
  for (auto it = all.begin(); it != all.end();) {
    if (auto host = it->lock()) {
      hosts.push_back(host);
      ++it;
    } else {
      it = all.erase(it);
    }
  }
  return hosts;
}

void ContextHost::StopAll() {
  CEF_REQUIRE_UI_THREAD();
  // Session cookies are read while the processes still answer.
  for (auto& host : LiveHosts()) {
    if (!host->running() || host->SessionCookieFile().empty()) continue;
    bool saved = false;
    host->SaveSessionCookies([&saved] { saved = true; });
    const auto deadline = std::chrono::steady_clock::now() + kSessionSaveWait;
    while (!saved && std::chrono::steady_clock::now() < deadline) {
      CefDoMessageLoopWork();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  for (auto& host : LiveHosts()) {
    for (auto& browser : host->Browsers()) browser->OnTargetGone();
    host->CloseProcess(kCloseGraceMs);
    host->state_ = State::kStopped;
  }
  GetRegistry().by_path.clear();
  JoinAllReapers();
}

}  // namespace cef_engine
