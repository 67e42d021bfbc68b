// CookieSessionSync: the cookie sharing of one session, owned by
// SpaceProfiles (one per session id). A sync reads the jar of every ready
// context of the session, plans the merge (cookie_merge.h) and writes it;
// syncs run one after the other, so a sync never plans from a read that an
// earlier sync's writes have not reached. A sync that cannot read every jar
// changes nothing. Clearing the session's cookies is queued the same way, so
// no sync can copy a cookie back into a jar just emptied. UI thread only; nothing runs after the object is gone.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser/cookie_merge.h"
#include "engine/cef_request_context.h"
#include "platform/weak_ptr.h"

namespace quorl {

class CookieSessionSync {
 public:
  struct Member {
    std::string id;
    CefRefPtr<CefRequestContext> context;
  };
  // The ready contexts of the session at the moment a sync starts.
  using MemberSource = std::function<std::vector<Member>()>;

  CookieSessionSync(std::string session, MemberSource members);
  ~CookieSessionSync();
  CookieSessionSync(const CookieSessionSync&) = delete;
  CookieSessionSync& operator=(const CookieSessionSync&) = delete;

  // Queues a sync in which `sourceId`'s changes win; `done` (may be empty)
  // runs when it is over (true: merged and written), never inside this call.
  void Request(const std::string& sourceId, std::function<void(bool)> done = {});
  // Queues the clearing of the session: every ready jar is emptied, and the
  // cookies the session knew become removals, so a jar that was not reached
  // (not ready now, or one that failed) has them taken away when it joins
  // again instead of handing them back. `done` runs when it is over: true
  // when every jar was emptied.
  void RequestClear(std::function<void(bool)> done);
  // The profile's jar no longer follows the ledger (forgotten, moved away, or
  // cleared); its next sync treats it as new.
  void Leave(const std::string& id);

 private:
  struct Job {
    std::string sourceId;
    std::function<void(bool)> done;
    bool clear = false;
  };
  class JarReader;
  class WriteDone;

  void Enqueue(Job job);
  void StartNext();
  void StartClear();
  void OnJarEmptied(int run, const std::string& id, bool emptied);
  void OnJarRead(int run, size_t index, bool ok, CookieJar jar);
  void WriteAll(int run);
  void OnWriteDone(int run);
  void Finish(bool ok);

  const std::string session;
  MemberSource members;
  CookieJar ledger;
  CookieJar tombstones;
  std::set<std::string> joined;
  // Bumped by Leave, so a sync that started before does not re-join the id.
  std::map<std::string, int> leaveCounts;
  std::deque<Job> queue;
  bool running = false;

  // The sync in progress.
  int runNumber = 0;
  std::vector<Member> current;
  std::vector<CookieMergeMember> reads;
  std::map<std::string, int> leaveCountsAtStart;
  size_t readsLeft = 0;
  bool readFailed = false;
  size_t writesLeft = 0;
  size_t clearsLeft = 0;
  bool clearFailed = false;
  platform::WeakPtrFactory<CookieSessionSync> weakFactory{this};  // last
};

}  // namespace quorl
