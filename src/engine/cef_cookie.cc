/*
 * Reads and changes the cookies of one context's profile by sending DevTools storage commands,
 * translating between CefCookie and the JSON records those commands use. Each operation asks a
 * host source for the context's host, waits for its process to start and then sends on its
 * connection, so results arrive through callbacks. Visits and deletions first read the whole store
 * and pick out the matching cookies here. Single cookies are removed by writing them back with an
 * expiry in the past.
 */
#include "engine/cef_cookie.h"

#include <cmath>

#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/closure_task.h"
#include "engine/cookie_wire.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/scheme_mapping.h"
#include "platform/json_reader.h"

namespace dt = cef_engine::devtools;
using json = nlohmann::json;

namespace cef_engine {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDeltaSeconds = 11644473600LL;

// The epoch shift is added before scaling, so 0 becomes 11644473600000000. A double of that size
// is exact only to about two microseconds, which llround cannot recover.
CefBaseTime BaseTimeFromUnixSeconds(double seconds) {
  CefBaseTime time;
  time.val = static_cast<int64_t>(std::llround((seconds + kEpochDeltaSeconds) * 1e6));
  return time;
}

// An unset CefBaseTime (val 0) gives -11644473600 here, not 0, so check has_expires before
// converting a cookie's expiry.
double UnixSecondsFromBaseTime(CefBaseTime time) {
  return static_cast<double>(time.val) / 1e6 - static_cast<double>(kEpochDeltaSeconds);
}

// Turns a cookie read from the store into a record that can be written back. A positive
// expires_override beats the stored expiry and blanks the value. Otherwise the stored expiry is
// kept only when keep_expiry is true and the cookie is not a session cookie; without "expires" the
// written cookie is a session cookie.
json CookieParamFromStored(const json& stored, bool keep_expiry, double expires_override) {
  const std::string domain = stored.value("domain", "");
  const std::string path = stored.value("path", "/");
  json wire = {{"name", stored.value("name", "")},
               {"value", expires_override > 0 ? "" : stored.value("value", "")},
               {"path", path},
               {"secure", stored.value("secure", false)},
               {"httpOnly", stored.value("httpOnly", false)}};
  // A leading dot marks a domain cookie. A host-only cookie is placed by a URL built from its host
  // and path instead, so that the record carries no domain attribute.
  if (!domain.empty() && domain[0] == '.') {
    wire["domain"] = domain;
  } else {
    wire["url"] = std::string(stored.value("secure", false) ? "https://" : "http://") + domain + path;
  }
  if (expires_override > 0) {
    wire["expires"] = expires_override;
  } else if (keep_expiry && !stored.value("session", true)) {
    wire["expires"] = stored.value("expires", 0.0);
  }
  // Copied only when present. The partition key has to go along, since without it the write would
  // address an unpartitioned cookie rather than the stored one.
  for (const char* key : {"sameSite", "priority", "partitionKey", "sourceScheme"}) {
    if (stored.contains(key)) wire[key] = stored[key];
  }
  return wire;
}

}  // namespace cef_engine

namespace {

// Missing members fall back to defaults. The creation and last_access times are not read from the
// record and stay 0.
CefCookie CookieFromWire(const json& wire) {
  CefCookie cookie;
  cookie.name = wire.value("name", "");
  cookie.value = wire.value("value", "");
  cookie.domain = wire.value("domain", "");
  cookie.path = wire.value("path", "");
  cookie.secure = wire.value("secure", false) ? 1 : 0;
  cookie.httponly = wire.value("httpOnly", false) ? 1 : 0;
  // A record without "session" counts as a session cookie, so has_expires stays 0 and expires is
  // left unset.
  if (!wire.value("session", true)) {
    cookie.has_expires = 1;
    cookie.expires = cef_engine::BaseTimeFromUnixSeconds(wire.value("expires", 0.0));
  }
  const std::string same_site = wire.value("sameSite", "");
  if (same_site == "Strict") cookie.same_site = CEF_COOKIE_SAME_SITE_STRICT_MODE;
  if (same_site == "Lax") cookie.same_site = CEF_COOKIE_SAME_SITE_LAX_MODE;
  if (same_site == "None") cookie.same_site = CEF_COOKIE_SAME_SITE_NO_RESTRICTION;
  // Values other than the ones compared here leave the struct's defaults: medium priority and,
  // above, unspecified same-site.
  const std::string priority = wire.value("priority", "Medium");
  if (priority == "Low") cookie.priority = CEF_COOKIE_PRIORITY_LOW;
  if (priority == "High") cookie.priority = CEF_COOKIE_PRIORITY_HIGH;
  // The key is kept as JSON text, whatever its shape; CookieToWire parses that text back, so a
  // visited cookie can be set again in the same partition.
  if (wire.contains("partitionKey") && !wire["partitionKey"].is_null()) {
    cookie.partition_key = wire["partitionKey"].dump();
  }
  return cookie;
}

// Empty or default fields are left out rather than sent, which leaves the choice to the browser:
// without "domain" the URL decides the host, and without "expires" the cookie lasts for the
// session.
json CookieToWire(const std::string& url, const CefCookie& cookie) {
  json wire = {{"name", cookie.name.ToString()},
               {"value", cookie.value.ToString()},
               {"secure", cookie.secure != 0},
               {"httpOnly", cookie.httponly != 0}};
  if (!url.empty()) wire["url"] = url;
  if (!cookie.domain.empty()) wire["domain"] = cookie.domain.ToString();
  if (!cookie.path.empty()) wire["path"] = cookie.path.ToString();
  if (cookie.has_expires) wire["expires"] = cef_engine::UnixSecondsFromBaseTime(cookie.expires);
  switch (cookie.same_site) {
    case CEF_COOKIE_SAME_SITE_STRICT_MODE: wire["sameSite"] = "Strict"; break;
    case CEF_COOKIE_SAME_SITE_LAX_MODE: wire["sameSite"] = "Lax"; break;
    case CEF_COOKIE_SAME_SITE_NO_RESTRICTION: wire["sameSite"] = "None"; break;
    default: break;
  }
  if (cookie.priority == CEF_COOKIE_PRIORITY_LOW) wire["priority"] = "Low";
  if (cookie.priority == CEF_COOKIE_PRIORITY_HIGH) wire["priority"] = "High";
  if (!cookie.partition_key.empty()) {
    // Text that does not parse as JSON is passed on as a plain string.
    const json key = platform::ParseJsonText(cookie.partition_key.ToString());
    wire["partitionKey"] = key.is_discarded() ? json(cookie.partition_key.ToString()) : key;
  }
  return wire;
}

// An expiry of 1 is one second into 1970, so writing this record makes the browser drop the stored
// cookie it replaces.
json ExpiredCookie(const json& stored) { return cef_engine::CookieParamFromStored(stored, true, 1); }

// true when a request to `url` would carry the stored cookie.
bool CookieMatchesUrl(const json& cookie, const cef_engine::UrlPieces& url) {
  std::string domain = cookie.value("domain", "");
  // The emptiness test comes first so that domain[0] is read only when there is a character.
  const bool host_only = domain.empty() || domain[0] != '.';
  if (!host_only) domain.erase(0, 1);
  const std::string& host = url.host;
  // A domain cookie matches the domain itself and its subdomains. For ".a.test", host "b.a.test"
  // passes because the character before the suffix is a dot, while "ba.test" has a "b" there and
  // fails. The size comparison comes first to keep the unsigned subtractions from wrapping.
  const bool domain_ok = host_only ? host == domain
                                   : (host == domain || (host.size() > domain.size() &&
                                                         host.compare(host.size() - domain.size(), domain.size(),
                                                                      domain) == 0 &&
                                                         host[host.size() - domain.size() - 1] == '.'));
  if (!domain_ok) return false;
  if (cookie.value("secure", false) && url.scheme != "https") return false;
  const std::string path = cookie.value("path", "/");
  const std::string url_path = url.path.empty() ? "/" : url.path;
  if (url_path.compare(0, path.size(), path) != 0) return false;
  // The prefix must end at a segment boundary: "/a" matches "/a" and "/a/b" but not "/ab".
  return url_path.size() == path.size() || path.back() == '/' || url_path[path.size()] == '/';
}

using HostSource = std::function<std::shared_ptr<cef_engine::ContextHost>()>;

// Runs `fn` with the host's connection once its process answers.
bool WithConnection(const HostSource& source, std::function<void(cef_engine::DevToolsConnection*)> fn) {
  std::shared_ptr<cef_engine::ContextHost> host = source ? source() : nullptr;
  // False means there is no host and fn will not run. After true, a failed start still reaches fn,
  // as a null connection, so fn must check for it.
  if (!host) return false;
  // The callback holds the host so that it outlives the wait for its process.
  host->WhenStarted([host, fn = std::move(fn)](bool ok) { fn(ok ? host->connection() : nullptr); });
  return true;
}

// A missing host, a failed start and a failed command all reach done as false with an empty array.
void GetCookies(const HostSource& source, std::function<void(bool ok, const json& cookies)> done) {
  const bool started = WithConnection(source, [done](cef_engine::DevToolsConnection* connection) {
    if (!connection) return done(false, json::array());
    connection->Send("", dt::kStorageGetCookies, json::object(), [done](bool ok, const json& result) {
      done(ok, ok ? result.value("cookies", json::array()) : json::array());
    });
  });
  // Posted rather than called directly, so that done does not run before this function has
  // returned.
  if (!started) cef_engine::PostUi([done] { done(false, json::array()); });
}

void VisitCookies(const HostSource& source, CefRefPtr<CefCookieVisitor> visitor,
                  std::function<bool(const json&)> filter) {
  GetCookies(source, [source, visitor, filter](bool ok, const json& cookies) {
    if (!ok) return visitor->OnVisitComplete(false);
    // Filtering is finished before the first Visit because each call is given the total of
    // matching cookies.
    std::vector<json> chosen;
    for (const auto& cookie : cookies) {
      if (!filter || filter(cookie)) chosen.push_back(cookie);
    }
    json expired = json::array();
    const int total = static_cast<int>(chosen.size());
    for (int i = 0; i < total; ++i) {
      bool delete_cookie = false;
      const bool go_on = visitor->Visit(CookieFromWire(chosen[i]), i, total, delete_cookie);
      // Recorded before go_on is checked, so a visitor can delete a cookie and stop on the same
      // call.
      if (delete_cookie) expired.push_back(ExpiredCookie(chosen[i]));
      if (!go_on) break;
    }
    // Success here speaks of the read only: the deletions are sent afterwards and their outcome is
    // not reported.
    visitor->OnVisitComplete(true);
    if (!expired.empty()) {
      WithConnection(source, [expired](cef_engine::DevToolsConnection* connection) {
        if (connection) connection->Send("", dt::kStorageSetCookies, {{"cookies", expired}});
      });
    }
  });
}

}  // namespace

CefCookieManager::CefCookieManager(std::function<std::shared_ptr<cef_engine::ContextHost>()> host_source)
    : host_source_(std::move(host_source)) {}

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback) {
  return CefRequestContext::GetGlobalContext()->GetCookieManager(callback);
}

bool CefCookieManager::VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) {
  if (!visitor || !host_source_) return false;
  VisitCookies(host_source_, visitor, nullptr);
  // True means the read was requested; a later failure is reported through OnVisitComplete(false).
  return true;
}

bool CefCookieManager::VisitUrlCookies(const CefString& url, bool includeHttpOnly,
                                       CefRefPtr<CefCookieVisitor> visitor) {
  cef_engine::UrlPieces pieces;
  if (!visitor || !host_source_ || !cef_engine::SplitUrlPieces(url.ToString(), &pieces) || pieces.host.empty()) {
    return false;
  }
  // The filter runs after this method may have returned, so it holds its own copy of the URL
  // pieces.
  VisitCookies(host_source_, visitor, [pieces, includeHttpOnly](const json& cookie) {
    if (!includeHttpOnly && cookie.value("httpOnly", false)) return false;
    return CookieMatchesUrl(cookie, pieces);
  });
  return true;
}

bool CefCookieManager::SetCookie(const CefString& url, const CefCookie& cookie,
                                 CefRefPtr<CefSetCookieCallback> callback) {
  cef_engine::UrlPieces pieces;
  // Checked before the host is asked for. When this method returns false, the callback is not
  // called.
  if (!host_source_ || cookie.name.empty() || !cef_engine::SplitUrlPieces(url.ToString(), &pieces) ||
      (pieces.scheme != "http" && pieces.scheme != "https") || pieces.host.empty()) {
    return false;
  }
  json wire = CookieToWire(url.ToString(), cookie);
  // The host the cookie goes to (the same one WithConnection finds).
  std::weak_ptr<cef_engine::ContextHost> target = host_source_();
  // The weak pointer lets the reply reach the host without keeping it alive. If the host is gone
  // the save is skipped, but the callback still gets the command's result.
  return WithConnection(host_source_, [wire, callback, target](cef_engine::DevToolsConnection* connection) {
    if (!connection) {
      if (callback) callback->OnComplete(false);
      return;
    }
    connection->Send("", dt::kStorageSetCookies, {{"cookies", json::array({wire})}},
                     [callback, target](bool ok, const json&) {
                       // A session cookie set here is in no page's load: its
                       // profile keeps it only once it is saved.
                       if (std::shared_ptr<cef_engine::ContextHost> host = target.lock(); ok && host) {
                         host->ScheduleSessionCookieSave();
                       }
                       if (callback) callback->OnComplete(ok);
                     });
  });
}

bool CefCookieManager::DeleteCookies(const CefString& url, const CefString& cookie_name,
                                     CefRefPtr<CefDeleteCookiesCallback> callback) {
  if (!host_source_) return false;
  cef_engine::UrlPieces pieces;
  const bool all = url.empty();
  if (!all && !cef_engine::SplitUrlPieces(url.ToString(), &pieces)) return false;
  const std::string name = cookie_name.ToString();
  // The callbacks capture this copy instead of the manager, which may be released before they run.
  HostSource source = host_source_;
  GetCookies(source, [source, all, pieces, name, callback](bool ok, const json& cookies) {
    if (!ok) {
      if (callback) callback->OnComplete(0);
      return;
    }
    json expired = json::array();
    for (const auto& cookie : cookies) {
      if (!all && !CookieMatchesUrl(cookie, pieces)) continue;
      if (!name.empty() && cookie.value("name", "") != name) continue;
      expired.push_back(ExpiredCookie(cookie));
    }
    // The number reported is that of the matching cookies just read, fixed before the command is
    // sent.
    const int count = static_cast<int>(expired.size());
    // Zero is reported both for no match and for a failure, so a caller cannot tell the two apart.
    if (count == 0) {
      if (callback) callback->OnComplete(0);
      return;
    }
    WithConnection(source, [expired, count, all, callback](cef_engine::DevToolsConnection* connection) {
      if (!connection) {
        if (callback) callback->OnComplete(0);
        return;
      }
      auto reply = [callback, count](bool ok, const json&) {
        if (callback) callback->OnComplete(ok ? count : 0);
      };
      if (all) {
        connection->Send("", dt::kStorageClearCookies, json::object(), reply);
      } else {
        connection->Send("", dt::kStorageSetCookies, {{"cookies", expired}}, reply);
      }
    });
  });
  return true;
}

bool CefCookieManager::FlushStore(CefRefPtr<CefCompletionCallback> callback) { return false; }
