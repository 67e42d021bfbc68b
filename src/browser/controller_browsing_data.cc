// Clearing browsing data of one workspace (with its accounts), one account,
// or everything: history within a time range, and all cookies and the HTTP
// cache of every profile of the scope. A workspace's or account's cookie jar
// is shared by several profiles (its own and those of its folders with their
// own proxy rule), and profiles without an open tab are asleep; each is
// woken and held until the clear is over, so the cookies are taken from
// every jar and the cookie sharing of the session (which is told to forget
// them) cannot copy them back from one that was missed. The caller hears
// back once everything has finished. UI thread only.
#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include "browser/browser_controller.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// The one answer of a cache clear; a callback released unanswered (the
// engine could not clear) counts as a failure.
class CacheCleared : public CefCompletionCallback {
 public:
  explicit CacheCleared(std::function<void(bool)> done) : done(std::move(done)) {}
  ~CacheCleared() override {
    if (done) PostUiTask([done = std::move(done)] { done(false); });
  }
  // CefCompletionCallback methods:
  void OnComplete() override {
    if (done) std::exchange(done, nullptr)(true);
  }

 private:
  std::function<void(bool)> done;
  IMPLEMENT_REFCOUNTING(CacheCleared);
};

// One clear in progress: the profiles it holds and the steps still open.
struct ClearRun {
  struct Profile {
    std::string id;
    std::string session;
    CefRefPtr<CefRequestContext> context;
  };
  std::vector<Profile> profiles;
  std::vector<std::string> sessions;
  bool cookies = false;
  bool cache = false;
  bool ok = true;
  size_t pending = 0;
  std::function<void(bool)> done;
};

int64_t ThresholdOf(const std::string& range) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (range == "hour") return now - 3600;
  if (range == "day") return now - 86400;
  if (range == "week") return now - 604800;
  return std::numeric_limits<int64_t>::min();
}

void FinishClear(const std::shared_ptr<ClearRun>& run) {
  BrowserController* controller = BrowserController::Instance();
  if (controller) {
    for (const ClearRun::Profile& profile : run->profiles) {
      auto hold = controller->profileHolds.find(profile.id);
      if (hold != controller->profileHolds.end() && --hold->second <= 0) controller->profileHolds.erase(hold);
    }
    controller->ForgetUnusedProfiles();
    controller->PushState();
  }
  if (run->done) run->done(run->ok && controller);
}

void StepDone(const std::shared_ptr<ClearRun>& run, bool ok) {
  if (!ok) run->ok = false;
  if (--run->pending == 0) FinishClear(run);
}

// Every profile is awake: empty the jars of each session and the caches.
void ClearWokenProfiles(const std::shared_ptr<ClearRun>& run) {
  BrowserController* controller = BrowserController::Instance();
  if (!controller || !controller->profiles) {
    run->ok = false;
    return FinishClear(run);
  }
  run->pending = 1;  // released below, so no step can finish the run early
  if (run->cookies) {
    for (const std::string& session : run->sessions) {
      ++run->pending;
      controller->profiles->ClearSessionCookies(session, [run](bool ok) { StepDone(run, ok); });
    }
  }
  if (run->cache) {
    for (const ClearRun::Profile& profile : run->profiles) {
      if (!profile.context) continue;
      ++run->pending;
      profile.context->ClearHttpCache(new CacheCleared([run](bool ok) { StepDone(run, ok); }));
    }
  }
  StepDone(run, true);
}

}  // namespace

void BrowserController::ClearBrowsingData(const std::string& spaceId, const std::string& range, bool history,
                                          bool cookies, bool cache, std::function<void(bool ok)> done) {
  CEF_REQUIRE_UI_THREAD();
  const int64_t since = ThresholdOf(range);
  if (history) {
    if (spaceId.empty()) {
      HistoryStore::RemoveSince(this->history, since);
    } else {
      HistoryStore::RemoveScopesSince(this->history, HistoryScopesOf(spaceId), since);
    }
    ScheduleHistorySave();
  }

  auto run = std::make_shared<ClearRun>();
  run->cookies = cookies;
  run->cache = cache;
  run->done = std::move(done);
  if (cookies || cache) {
    if (spaceId.empty()) {
      run->sessions = model.SessionIds();
    } else if (model.FindSpace(spaceId)) {
      run->sessions.push_back(spaceId);
      for (const Folder* account : model.AccountsInSpace(spaceId)) run->sessions.push_back(account->id);
    } else if (const Folder* folder = model.FindFolder(spaceId); folder && folder->isolated) {
      run->sessions.push_back(spaceId);
    }
  }
  // Every profile whose jar belongs to one of the sessions.
  for (const std::string& id : model.NetworkContextIds()) {
    std::string session = id;
    if (const Folder* folder = model.FindFolder(id)) session = model.SessionIdFor(folder->space_id, folder->id);
    if (std::find(run->sessions.begin(), run->sessions.end(), session) != run->sessions.end()) {
      run->profiles.push_back({id, session, nullptr});
    }
  }
  if (run->profiles.empty() || !profiles) {
    if (!run->profiles.empty()) run->ok = false;
    PostUiTask([run] { FinishClear(run); });
    return;
  }

  for (const ClearRun::Profile& profile : run->profiles) ++profileHolds[profile.id];
  run->pending = run->profiles.size();
  for (size_t i = 0; i < run->profiles.size(); ++i) {
    const ClearRun::Profile& profile = run->profiles[i];
    // A woken profile goes through its own proxy like any other.
    ApplyProxyRoute(profile.id);
    profiles->ReadyContextFor(profile.id, profile.session);
    profiles->WhenReady(profile.id, [run, i](CefRefPtr<CefRequestContext> context) {
      run->profiles[i].context = context;
      if (!context) {
        LOG(WARNING) << "browsing data of profile " << run->profiles[i].id << " not cleared: it could not start";
        run->ok = false;
      }
      if (--run->pending == 0) ClearWokenProfiles(run);
    });
  }
}

}  // namespace quorl
