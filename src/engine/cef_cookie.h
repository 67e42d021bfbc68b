// CefCookie, CefCookieManager and their callbacks: the cookie store of one
// request context, which lives in that context's Chromium profile. Calls are
// made on the UI thread; they start the context's process when it is not
// running, and complete asynchronously: visitors and callbacks run later on
// the UI thread.
//
// FlushStore cannot force Chromium to write: the store is written when the
// context's process ends (always before CefShutdown returns) and on
// Chromium's own schedule. It returns false and never calls back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/cef_base.h"
#include "engine/cef_callback.h"
#include "engine/cef_string.h"

// Microseconds since 1601-01-01 UTC, as Chromium counts time.
struct CefBaseTime {
  int64_t val = 0;
};

namespace cef_engine {
// Seconds since the Unix epoch to and from CefBaseTime.
CefBaseTime BaseTimeFromUnixSeconds(double seconds);
double UnixSecondsFromBaseTime(CefBaseTime time);
class ContextHost;
}  // namespace cef_engine

typedef enum {
  CEF_COOKIE_SAME_SITE_UNSPECIFIED = 0,
  CEF_COOKIE_SAME_SITE_NO_RESTRICTION,
  CEF_COOKIE_SAME_SITE_LAX_MODE,
  CEF_COOKIE_SAME_SITE_STRICT_MODE,
} cef_cookie_same_site_t;

typedef enum {
  CEF_COOKIE_PRIORITY_LOW = -1,
  CEF_COOKIE_PRIORITY_MEDIUM = 0,
  CEF_COOKIE_PRIORITY_HIGH = 1,
} cef_cookie_priority_t;

struct CefCookie {
  CefString name;
  CefString value;
  // A leading "." marks a domain cookie; a bare host name a host-only one.
  CefString domain;
  CefString path;
  int secure = 0;
  int httponly = 0;
  CefBaseTime creation;
  CefBaseTime last_access;
  int has_expires = 0;
  CefBaseTime expires;
  cef_cookie_same_site_t same_site = CEF_COOKIE_SAME_SITE_UNSPECIFIED;
  cef_cookie_priority_t priority = CEF_COOKIE_PRIORITY_MEDIUM;
  // Engine extension: the partition of a partitioned cookie as the engine
  // reports it (opaque text); empty for an unpartitioned cookie. SetCookie
  // writes the cookie into that partition.
  CefString partition_key;
};

class CefCookieVisitor : public virtual CefBaseRefCounted {
 public:
  // Set deleteCookie to delete the visited cookie; false stops the visit.
  virtual bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) = 0;
  // Engine extension: runs once when the visit is over, after the last Visit;
  // success=false when the store could not be read (and nothing was
  // visited), so an empty store and an unreadable one can be told apart.
  virtual void OnVisitComplete(bool success) {}
};

class CefSetCookieCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete(bool success) = 0;
};

class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete(int num_deleted) = 0;
};

class CefCookieManager : public CefBaseRefCounted {
 public:
  // The global context's cookie manager.
  static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);

  // false when the store cannot be reached (the process cannot start).
  bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor);
  // Cookies a request to `url` would carry; HTTP-only ones only when asked.
  bool VisitUrlCookies(const CefString& url, bool includeHttpOnly, CefRefPtr<CefCookieVisitor> visitor);
  // An empty domain makes a host-only cookie for url's host. false for a URL
  // that is not http(s) or an empty name.
  bool SetCookie(const CefString& url, const CefCookie& cookie, CefRefPtr<CefSetCookieCallback> callback);
  // Empty url: every cookie. url without name: the cookies of that host.
  bool DeleteCookies(const CefString& url, const CefString& cookie_name, CefRefPtr<CefDeleteCookiesCallback> callback);
  bool FlushStore(CefRefPtr<CefCompletionCallback> callback);

  explicit CefCookieManager(std::function<std::shared_ptr<cef_engine::ContextHost>()> host_source);

 private:
  std::function<std::shared_ptr<cef_engine::ContextHost>()> host_source_;
  IMPLEMENT_REFCOUNTING(CefCookieManager);
};
