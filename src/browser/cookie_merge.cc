#include "browser/cookie_merge.h"

#include <cmath>
#include <set>

namespace quorl {
namespace {

// Microseconds since 1601 to whole seconds: the engine reads expiry back in
// fractions that need not round-trip exactly.
long long ExpirySeconds(const CefCookie& cookie) {
  return cookie.has_expires ? std::llround(static_cast<double>(cookie.expires.val) / 1e6) : 0;
}

// Seconds from 1601-01-01 to 1970-01-02: an expiry long past.
constexpr int64_t kLongPastMicros = (11644473600LL + 86400LL) * 1000000LL;

}  // namespace

std::string CookieKey(const CefCookie& cookie) {
  std::string key = cookie.name.ToString();
  for (const CefString* part : {&cookie.domain, &cookie.path, &cookie.partition_key}) {
    key += '\x1f';
    key += part->ToString();
  }
  return key;
}

bool SameCookieContent(const CefCookie& a, const CefCookie& b) {
  return a.value.ToString() == b.value.ToString() && a.secure == b.secure && a.httponly == b.httponly &&
         a.has_expires == b.has_expires && ExpirySeconds(a) == ExpirySeconds(b) && a.same_site == b.same_site &&
         a.priority == b.priority;
}

CookieMergePlan PlanCookieMerge(const CookieJar& ledger, const CookieJar& tombstones,
                                const std::vector<CookieMergeMember>& members) {
  CookieMergePlan plan;
  plan.ledger = ledger;
  plan.tombstones = tombstones;
  // Keys already settled by an earlier member of the list.
  std::set<std::string> decided;
  auto take = [&](const std::string& key, const CefCookie& cookie) {
    if (!decided.insert(key).second) return;
    plan.ledger[key] = cookie;
    plan.tombstones.erase(key);
  };
  auto remove = [&](const std::string& key, const CefCookie& last) {
    if (!decided.insert(key).second) return;
    plan.ledger.erase(key);
    plan.tombstones[key] = last;
  };

  for (const CookieMergeMember& member : members) {
    if (member.joined) {
      for (const auto& [key, cookie] : member.cookies) {
        const auto known = ledger.find(key);
        if (known == ledger.end() || !SameCookieContent(known->second, cookie)) take(key, cookie);
      }
      for (const auto& [key, cookie] : ledger) {
        if (!member.cookies.count(key)) remove(key, cookie);
      }
      continue;
    }
    // A jar that has not joined: what the ledger knows is newer than its copy.
    for (const auto& [key, cookie] : member.cookies) {
      if (ledger.count(key)) continue;
      const auto removed = tombstones.find(key);
      if (removed != tombstones.end() && SameCookieContent(removed->second, cookie)) continue;
      take(key, cookie);
    }
  }

  for (const CookieMergeMember& member : members) {
    std::vector<CefCookie>& writes = plan.writes[member.id];
    std::vector<CefCookie>& removals = plan.removals[member.id];
    for (const auto& [key, cookie] : plan.ledger) {
      const auto held = member.cookies.find(key);
      if (held == member.cookies.end() || !SameCookieContent(held->second, cookie)) writes.push_back(cookie);
    }
    for (const auto& [key, cookie] : member.cookies) {
      if (!plan.ledger.count(key)) removals.push_back(cookie);
    }
  }
  return plan;
}

bool CookieWriteForm(const CefCookie& cookie, std::string* url, CefCookie* form) {
  std::string host = cookie.domain.ToString();
  const bool hostOnly = host.empty() || host[0] != '.';
  if (!hostOnly) host.erase(0, 1);
  if (host.empty()) return false;
  const std::string path = cookie.path.empty() ? "/" : cookie.path.ToString();
  *url = (cookie.secure ? "https://" : "http://") + host + path;
  *form = cookie;
  // Without a domain the engine makes a host-only cookie; with one, a domain
  // cookie valid for every subdomain.
  if (hostOnly) form->domain = "";
  return true;
}

CefCookie ExpiredCookie(const CefCookie& cookie) {
  CefCookie expired = cookie;
  expired.value = "";
  expired.has_expires = 1;
  expired.expires.val = kLongPastMicros;
  return expired;
}

}  // namespace quorl
