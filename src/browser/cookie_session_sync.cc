#include "browser/cookie_session_sync.h"

#include "browser/cookie_jar_clear.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

// Collects one jar; reports once, also when the engine lets go of it unread.
class CookieSessionSync::JarReader : public CefCookieVisitor {
 public:
  JarReader(platform::WeakPtr<CookieSessionSync> owner, int run, size_t index)
      : owner(std::move(owner)), run(run), index(index) {}
  ~JarReader() override {
    if (reported) return;
    // Dropped without an answer: the jar could not be read.
    PostUiTask([owner = owner, run = run, index = index] {
      if (owner) owner->OnJarRead(run, index, false, {});
    });
  }

  // CefCookieVisitor methods:
  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override {
    jar[CookieKey(cookie)] = cookie;
    return true;
  }
  void OnVisitComplete(bool success) override {
    if (reported) return;
    reported = true;
    if (owner) owner->OnJarRead(run, index, success, std::move(jar));
  }

 private:
  platform::WeakPtr<CookieSessionSync> owner;
  const int run;
  const size_t index;
  CookieJar jar;
  bool reported = false;
  IMPLEMENT_REFCOUNTING(JarReader);
};

// One write into one jar; a refused write makes that jar leave the ledger,
// so its gap is not read as a removal at the next sync.
class CookieSessionSync::WriteDone : public CefSetCookieCallback {
 public:
  WriteDone(platform::WeakPtr<CookieSessionSync> owner, int run, std::string memberId)
      : owner(std::move(owner)), run(run), memberId(std::move(memberId)) {}
  ~WriteDone() override {
    if (reported) return;
    PostUiTask([owner = owner, run = run, memberId = memberId] {
      if (!owner) return;
      owner->Leave(memberId);
      owner->OnWriteDone(run);
    });
  }

  // CefSetCookieCallback methods:
  void OnComplete(bool success) override {
    if (reported) return;
    reported = true;
    if (!owner) return;
    if (!success) owner->Leave(memberId);
    owner->OnWriteDone(run);
  }

 private:
  platform::WeakPtr<CookieSessionSync> owner;
  const int run;
  const std::string memberId;
  bool reported = false;
  IMPLEMENT_REFCOUNTING(WriteDone);
};

CookieSessionSync::CookieSessionSync(std::string session, MemberSource members)
    : session(std::move(session)), members(std::move(members)) {}

CookieSessionSync::~CookieSessionSync() = default;

void CookieSessionSync::Request(const std::string& sourceId, std::function<void(bool)> done) {
  CEF_REQUIRE_UI_THREAD();
  Enqueue({sourceId, std::move(done), false});
}

void CookieSessionSync::RequestClear(std::function<void(bool)> done) {
  CEF_REQUIRE_UI_THREAD();
  Enqueue({std::string(), std::move(done), true});
}

void CookieSessionSync::Enqueue(Job job) {
  queue.push_back(std::move(job));
  if (running) return;
  running = true;
  PostUiTask([weak = weakFactory.GetWeakPtr()] {
    if (weak) weak->StartNext();
  });
}

void CookieSessionSync::Leave(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  joined.erase(id);
  ++leaveCounts[id];
}

void CookieSessionSync::StartNext() {
  if (queue.empty()) {
    running = false;
    return;
  }
  running = true;
  ++runNumber;
  if (queue.front().clear) return StartClear();
  const std::string sourceId = queue.front().sourceId;
  // The asking jar first: its changes win.
  current.clear();
  for (Member& member : members()) {
    if (!member.context) continue;
    if (member.id == sourceId) {
      current.insert(current.begin(), std::move(member));
    } else {
      current.push_back(std::move(member));
    }
  }
  if (current.empty() || current.front().id != sourceId || current.size() < 2) {
    // Alone in its session (or not ready): its jar simply joins the ledger
    // on the next sync that has company.
    return Finish(current.size() == 1 && current.front().id == sourceId);
  }
  reads.assign(current.size(), {});
  leaveCountsAtStart.clear();
  for (size_t i = 0; i < current.size(); ++i) {
    reads[i].id = current[i].id;
    reads[i].joined = joined.count(current[i].id) > 0;
    leaveCountsAtStart[current[i].id] = leaveCounts[current[i].id];
  }
  readsLeft = current.size();
  readFailed = false;
  const int run = runNumber;
  for (size_t i = 0; i < current.size(); ++i) {
    CefRefPtr<CefCookieManager> manager = current[i].context->GetCookieManager(nullptr);
    CefRefPtr<JarReader> reader = new JarReader(weakFactory.GetWeakPtr(), run, i);
    if (!manager || !manager->VisitAllCookies(reader)) reader->OnVisitComplete(false);
  }
}

void CookieSessionSync::StartClear() {
  current.clear();
  for (Member& member : members()) {
    if (member.context) current.push_back(std::move(member));
  }
  // What the session knew is gone now: a jar that still holds it when it
  // joins again loses it instead of sharing it.
  for (auto& [key, cookie] : ledger) tombstones[key] = cookie;
  ledger.clear();
  joined.clear();
  leaveCountsAtStart.clear();
  for (const Member& member : current) leaveCountsAtStart[member.id] = leaveCounts[member.id];
  clearsLeft = current.size();
  clearFailed = false;
  if (clearsLeft == 0) return Finish(true);
  const int run = runNumber;
  for (const Member& member : current) {
    EmptyCookieJar(member.context, [weak = weakFactory.GetWeakPtr(), run, id = member.id](bool emptied) {
      if (weak) weak->OnJarEmptied(run, id, emptied);
    });
  }
}

void CookieSessionSync::OnJarEmptied(int run, const std::string& id, bool emptied) {
  if (run != runNumber || !running || clearsLeft == 0) return;
  // An emptied jar matches the empty ledger; one that failed stays out and
  // is checked against the removals when it joins.
  if (emptied) {
    if (leaveCounts[id] == leaveCountsAtStart[id]) joined.insert(id);
  } else {
    clearFailed = true;
    LOG(WARNING) << "cookies of profile " << id << " could not be cleared";
  }
  if (--clearsLeft == 0) Finish(!clearFailed);
}

void CookieSessionSync::OnJarRead(int run, size_t index, bool ok, CookieJar jar) {
  if (run != runNumber || !running || index >= reads.size() || readsLeft == 0) return;
  if (!ok) readFailed = true;
  reads[index].cookies = std::move(jar);
  if (--readsLeft > 0) return;
  if (readFailed) {
    LOG(WARNING) << "cookies of session " << session << " not shared: a cookie store could not be read";
    return Finish(false);
  }
  WriteAll(run);
}

void CookieSessionSync::WriteAll(int run) {
  CookieMergePlan plan = PlanCookieMerge(ledger, tombstones, reads);
  ledger = std::move(plan.ledger);
  tombstones = std::move(plan.tombstones);
  for (const Member& member : current) {
    if (leaveCounts[member.id] == leaveCountsAtStart[member.id]) joined.insert(member.id);
  }
  // One extra count, released below, so the sync cannot finish while writes
  // are still being issued.
  writesLeft = 1;
  for (const Member& member : current) {
    CefRefPtr<CefCookieManager> manager = member.context->GetCookieManager(nullptr);
    std::vector<CefCookie> cookies = std::move(plan.writes[member.id]);
    for (const CefCookie& removed : plan.removals[member.id]) cookies.push_back(ExpiredCookie(removed));
    for (const CefCookie& cookie : cookies) {
      std::string url;
      CefCookie form;
      if (!CookieWriteForm(cookie, &url, &form)) continue;
      ++writesLeft;
      CefRefPtr<WriteDone> done = new WriteDone(weakFactory.GetWeakPtr(), run, member.id);
      if (!manager || !manager->SetCookie(url, form, done)) done->OnComplete(false);
    }
  }
  OnWriteDone(run);
}

void CookieSessionSync::OnWriteDone(int run) {
  if (run != runNumber || !running || writesLeft == 0) return;
  if (--writesLeft == 0) Finish(true);
}

void CookieSessionSync::Finish(bool ok) {
  Job job = std::move(queue.front());
  queue.pop_front();
  current.clear();
  reads.clear();
  readsLeft = 0;
  writesLeft = 0;
  clearsLeft = 0;
  if (job.done) job.done(ok);
  StartNext();
}

}  // namespace quorl
