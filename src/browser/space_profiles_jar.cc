// Jar ownership: a profile's cookie jar holds only the cookies of the session
// it serves. The session a jar was last emptied for or filled by is written
// to kJarOwnerFile in the profile folder, so it outlives a restart. When a
// profile now serves another session (a proxied group moved to another
// account or workspace, a group turned into an account), its jar is emptied
// and checked empty before the profile joins the new session; a jar that
// cannot be emptied keeps the profile closed.
#include <system_error>

#include "browser/cookie_jar_clear.h"
#include "browser/cookie_session_sync.h"
#include "browser/file_util.h"
#include "browser/space_profiles.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

constexpr char kJarOwnerFile[] = "Ombrix Cookie Session";

}  // namespace

void SpaceProfiles::CheckJar(const std::string& id, int generation) {
  const std::string session = SessionOf(id);
  const std::string owner = TrimWhitespace(ReadFile(ProfileDir(id) / kJarOwnerFile).value_or(""));
  // A session's own folder without a record has only ever served it.
  if (owner == session || (owner.empty() && id == session)) {
    if (owner.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(ProfileDir(id), ignored);
      WriteFileAtomic(ProfileDir(id) / kJarOwnerFile, session);
    }
    jarSessions[id] = session;
    WaitForProxyInForce(id, generation);
    return;
  }
  ClearJar(id, generation, session);
}

void SpaceProfiles::ClearJar(const std::string& id, int generation, const std::string& session) {
  EmptyCookieJar(ContextIfCreated(id), [weak = weakFactory.GetWeakPtr(), id, generation, session](bool emptied) {
    SpaceProfiles* self = weak.get();
    if (!self || self->generations[id] != generation || !self->ContextIfCreated(id)) return;
    if (!emptied) return self->KeepClosed(id, "its cookies could not be cleared for its new session");
    if (!WriteFileAtomic(self->ProfileDir(id) / kJarOwnerFile, session)) {
      LOG(WARNING) << "could not record the cookie session of profile " << id;
    }
    // The session may have changed again while the jar was emptied.
    if (self->SessionOf(id) != session) return self->CheckJar(id, generation);
    self->jarSessions[id] = session;
    self->WaitForProxyInForce(id, generation);
  });
}

void SpaceProfiles::MoveToSession(const std::string& id, const std::string& session) {
  const auto jar = jarSessions.find(id);
  if (jar == jarSessions.end() || jar->second == session) return;
  const std::string oldSession = jar->second;
  jarSessions.erase(jar);
  ready.erase(id);
  joining.erase(id);
  closed.erase(id);
  const int generation = ++generations[id];
  CookieSessionSync& oldSync = SyncFor(oldSession);
  oldSync.Leave(id);
  // The factories answer for the new session from now on.
  if (CefRefPtr<CefRequestContext> context = ContextIfCreated(id)) RegisterProfileFactories(context, session);
  // Queued behind the old session's running sync, whose writes may still
  // reach this jar: it is emptied only after they have landed.
  oldSync.Request(id, [weak = weakFactory.GetWeakPtr(), id, generation](bool) {
    if (weak && weak->generations[id] == generation && weak->ContextIfCreated(id)) weak->CheckJar(id, generation);
  });
}

}  // namespace quorl
