// CefRequestContext: a browser profile. Each context runs its pages in a
// Chromium process of its own, started when first needed (its first
// browser, a cookie call) and ended when the context is released or the
// engine shuts down. A context with a cache path keeps its profile there
// (cookies, storage, preferences survive a restart); one without lives in a
// temporary folder removed at the end. Two contexts on the same cache path
// share one process. UI thread.
//
// OnRequestContextInitialized arrives on the UI thread after CreateContext
// returns, without waiting for the process.
//
// Preferences: "proxy" (Chromium's proxy preference dictionary, applied live
// to the running process and to every later start; takes effect for new
// requests) and "webrtc.ip_handling_policy" (a string) are supported; other
// names are refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_callback.h"
#include "engine/cef_cookie.h"
#include "engine/cef_request.h"
#include "engine/cef_request_handler.h"
#include "engine/cef_scheme.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

class CefRequestContext;

struct CefRequestContextSettings {
  // Absolute folder for the profile; empty keeps everything in memory.
  CefString cache_path;
  int persist_session_cookies = 0;
  // "en-US,en"; empty keeps Chromium's default.
  CefString accept_language_list;
  CefString cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults = 0;
  // Engine extension: 1 keeps every extension of the command line's
  // "load-extension" out of the context's process, for pages no extension
  // may reach (the engine's own helper still loads when a preference needs
  // it). Contexts sharing another's process follow that one.
  int no_extensions = 0;
};

typedef enum {
  CEF_COLOR_VARIANT_SYSTEM = 0,
  CEF_COLOR_VARIANT_LIGHT,
  CEF_COLOR_VARIANT_DARK,
  CEF_COLOR_VARIANT_TONAL_SPOT,
  CEF_COLOR_VARIANT_NEUTRAL,
  CEF_COLOR_VARIANT_VIBRANT,
  CEF_COLOR_VARIANT_EXPRESSIVE,
} cef_color_variant_t;

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) {}
  // IO thread; asked when the browser's client gives no handler.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
      bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
    return nullptr;
  }
};

namespace cef_engine {
class ContextHost;
}

class CefRequestContext : public CefBaseRefCounted {
 public:
  // The context of browsers made without one: in memory, created on first use.
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  // Null for a cache path that is not absolute.
  static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler);
  // A context sharing `other`'s profile and process.
  static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  bool IsSame(CefRefPtr<CefRequestContext> other) { return other.get() == this; }
  bool IsSharingWith(CefRefPtr<CefRequestContext> other);
  bool IsGlobal() { return global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() { return handler_; }
  CefString GetCachePath() { return settings_.cache_path; }
  CefRefPtr<CefCookieManager> GetCookieManager(CefRefPtr<CefCompletionCallback> callback);

  bool RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                    CefRefPtr<CefSchemeHandlerFactory> factory);
  bool ClearSchemeHandlerFactories();

  bool HasPreference(const CefString& name);
  // A copy of the value last set, or null.
  CefRefPtr<CefValue> GetPreference(const CefString& name);
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults);
  bool CanSetPreference(const CefString& name);
  // false with `error` set for an unknown name or a bad value. A null value
  // resets the preference to Chromium's default.
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error);

  // Engine extension: runs `done` on the UI thread (never inside this call)
  // once every preference set so far is in force in the context's process,
  // starting the process when needed; so a request made afterwards carries
  // them. applied=false when the process could not start or a preference
  // could not be put in force.
  void WhenPreferencesInForce(std::function<void(bool applied)> done);
  // Engine extension: `observer` runs on the UI thread, never inside this
  // or another call of the context, each time the context's process finds
  // its preferences no longer in force (one could not be put in force, or
  // another extension's proxy outranks the profile's and stays) or in
  // force again. Replaces the previous observer; an empty one stops.
  void SetPreferencesObserver(std::function<void(bool in_force)> observer);
  // Engine extension: while held, the context's process is not started;
  // pages opened meanwhile wait and load once the hold is released. A
  // process that already runs is not affected.
  void HoldProcessStart(bool hold);

  // Clears the profile's HTTP cache; the callback runs only when it was.
  void ClearHttpCache(CefRefPtr<CefCompletionCallback> callback);
  // Chromium keeps HTTP authentication in its network service with no way to
  // clear it from outside: logs a warning and never calls back.
  void ClearHttpAuthCredentials(CefRefPtr<CefCompletionCallback> callback);
  void CloseAllConnections(CefRefPtr<CefCompletionCallback> callback);
  // Recorded only: pages follow the system's colour scheme unless the
  // application emulates one per page over DevTools.
  void SetChromeColorScheme(cef_color_variant_t variant, cef_color_t user_color);
  cef_color_variant_t GetChromeColorSchemeVariant() { return color_variant_; }

  // Engine internals.
  std::shared_ptr<cef_engine::ContextHost> EnsureHost();
  std::shared_ptr<cef_engine::ContextHost> HostIfRunning() const;
  // The host's report for SetPreferencesObserver.
  void OnPreferencesInForce(bool in_force);
  cef_engine::SchemeFactoryRegistry& scheme_factories() { return *factories_; }
  const CefRequestContextSettings& settings() const { return settings_; }
  ~CefRequestContext() override;

 private:
  CefRequestContext() = default;
  void ApplyPreferencesTo(cef_engine::ContextHost* host);

  CefRequestContextSettings settings_;
  CefRefPtr<CefRequestContextHandler> handler_;
  bool global_ = false;
  CefRefPtr<CefRequestContext> shared_with_;
  std::shared_ptr<cef_engine::SchemeFactoryRegistry> factories_;
  std::shared_ptr<cef_engine::ContextHost> host_;
  CefRefPtr<CefDictionaryValue> preferences_ = CefDictionaryValue::Create();
  cef_color_variant_t color_variant_ = CEF_COLOR_VARIANT_SYSTEM;
  std::shared_ptr<std::function<void(bool in_force)>> preferences_observer_;
  IMPLEMENT_REFCOUNTING(CefRequestContext);
};
