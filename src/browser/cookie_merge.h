// The cookie merge of one session: how the cookie jars of the contexts that
// share a session (an account or a workspace, and its folders with their own
// proxy rule) are brought back to one state. Pure values and functions; any
// thread. CookieSessionSync reads the jars, plans with PlanCookieMerge and
// writes the plan.
//
// The ledger is the state all joined jars held after the last merge. A
// joined jar that differs from it changed since: a cookie it added or
// changed is taken, a ledger cookie it lacks was removed there (a logout, an
// expiry) and is removed everywhere, so no sibling ever copies it back. A jar
// that has not joined yet (a context just made ready, or the first merge of
// the run) brings only cookies the ledger does not know; one it still holds
// although the session removed it (same content as the removal's tombstone)
// is removed from it. Where two jars changed the same cookie, the earlier
// member in the list wins: the caller puts the jar that asked for the merge
// first.
//
// A cookie is identified by name, domain, path and partition, so the scope
// of each cookie is kept: a host-only cookie (domain without a leading ".")
// stays host-only, a domain cookie stays a domain cookie, and a partitioned
// cookie stays in its partition.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/cef_cookie.h"

namespace quorl {

// name, domain, path and partition: two cookies with one key replace each
// other in a jar.
std::string CookieKey(const CefCookie& cookie);
// Same value and attributes (expiry compared to the second).
bool SameCookieContent(const CefCookie& a, const CefCookie& b);

using CookieJar = std::map<std::string, CefCookie>;  // by CookieKey

struct CookieMergeMember {
  std::string id;
  bool joined = false;
  CookieJar cookies;
};

struct CookieMergePlan {
  CookieJar ledger;      // the merged state, the next merge's ledger
  CookieJar tombstones;  // removed cookies, by key, with their last content
  // Per member id: cookies to write, and cookies to remove.
  std::map<std::string, std::vector<CefCookie>> writes;
  std::map<std::string, std::vector<CefCookie>> removals;
};

CookieMergePlan PlanCookieMerge(const CookieJar& ledger, const CookieJar& tombstones,
                                const std::vector<CookieMergeMember>& members);

// The URL and cookie to hand to CefCookieManager::SetCookie so the cookie
// arrives with its scope: a host-only cookie is written without a domain, a
// domain cookie with its leading ".". false for a cookie without a domain.
bool CookieWriteForm(const CefCookie& cookie, std::string* url, CefCookie* form);
// The same cookie, expired: writing it removes the cookie from a jar.
CefCookie ExpiredCookie(const CefCookie& cookie);

}  // namespace quorl
