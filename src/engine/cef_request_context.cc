/*
 * Keeps a profile's settings, preferences and scheme factories, and ties them to a ContextHost
 * that is acquired only when something needs it. EnsureHost is the central step: it reuses a live
 * host, replaces a stopped one and hands the stored preferences to the new one. SetPreference
 * therefore stores a value first and forwards it only if a host is already running. A context made
 * from another one takes its host from that context but has its own preferences and factories.
 * Handler and observer notices are posted to the UI thread instead of being called directly.
 */
#include "engine/cef_request_context.h"

#include "engine/cef_app.h"
#include "engine/cef_log.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/proxy_extension_value.h"
#include "engine/proxy_preference.h"

namespace {

using json = nlohmann::json;

constexpr char kProxyPreference[] = "proxy";
constexpr char kWebRtcPreference[] = "webrtc.ip_handling_policy";

bool SupportedPreference(const std::string& name) { return name == kProxyPreference || name == kWebRtcPreference; }

// URL requests made in a context go through the proxy its preference names.
void InstallProxyLookup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  cef_engine::SetRequestContextProxyLookup([](CefRequestContext* context) {
    // A request without a context uses the global one's proxy. The lookup reads the stored
    // preference at the time it is called, so a later SetPreference is seen without installing
    // anything again.
    CefRefPtr<CefRequestContext> chosen = context ? context : CefRequestContext::GetGlobalContext().get();
    CefRefPtr<CefValue> value = chosen->GetPreference(kProxyPreference);
    return value ? cef_engine::ProxyPreference::FromDict(cef_engine::ToJson(value)) : cef_engine::ProxyPreference();
  });
}

// The slot is allocated once and never deleted, so no static destructor releases the context at
// program exit; the lifecycle hook empties it instead.
CefRefPtr<CefRequestContext>& GlobalContextSlot() {
  static CefRefPtr<CefRequestContext>* slot = new CefRefPtr<CefRequestContext>();
  return *slot;
}

// The posted task holds references to both context and handler, so they survive until it runs even
// if the caller drops them at once.
void NotifyInitialized(CefRefPtr<CefRequestContext> context) {
  CefRefPtr<CefRequestContextHandler> handler = context->GetHandler();
  if (!handler) return;
  cef_engine::PostUi([context, handler] { handler->OnRequestContextInitialized(context); });
}

}  // namespace

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  InstallProxyLookup();
  CefRefPtr<CefRequestContext>& slot = GlobalContextSlot();
  if (!slot) {
    slot = new CefRequestContext();
    slot->global_ = true;
    slot->factories_ = std::make_shared<cef_engine::SchemeFactoryRegistry>();
    // The slot can be emptied and filled again, but the hook must be added only once, hence a flag
    // separate from the slot's own null check.
    static bool hook_added = false;
    if (!hook_added) {
      hook_added = true;
      // The global context lives for one engine session.
      cef_engine::AddLifecycleHook({nullptr, [] { GlobalContextSlot() = nullptr; }});
    }
  }
  return slot;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  const std::string path = settings.cache_path.ToString();
  if (!path.empty() && path[0] != '/') {
    LOG(ERROR) << "a request context's cache path must be absolute: " << path;
    return nullptr;
  }
  InstallProxyLookup();
  CefRefPtr<CefRequestContext> context = new CefRequestContext();
  context->settings_ = settings;
  context->handler_ = handler;
  context->factories_ = std::make_shared<cef_engine::SchemeFactoryRegistry>();
  NotifyInitialized(context);
  return context;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  if (!other) return nullptr;
  CefRefPtr<CefRequestContext> context = new CefRequestContext();
  context->settings_ = other->settings_;
  context->handler_ = handler;
  // This reference keeps the other context alive as long as this one, so EnsureHost can always ask
  // it for the host.
  context->shared_with_ = other;
  context->factories_ = std::make_shared<cef_engine::SchemeFactoryRegistry>();
  NotifyInitialized(context);
  return context;
}

CefRequestContext::~CefRequestContext() {
  // The host was given a plain pointer to this context in EnsureHost, so it must be withdrawn
  // before the object goes away.
  if (host_) host_->RemoveContext(this);
}

// True for the same context, for a direct link in either direction, or for equal non-empty cache
// paths. Two empty paths prove nothing, as each may stand for a separate temporary profile.
bool CefRequestContext::IsSharingWith(CefRefPtr<CefRequestContext> other) {
  if (!other) return false;
  if (other.get() == this || other->shared_with_.get() == this || shared_with_.get() == other.get()) return true;
  const std::string path = settings_.cache_path.ToString();
  return !path.empty() && path == other->settings_.cache_path.ToString();
}

// Returns a host that has not stopped, acquiring one if needed. With a shared context the call
// recurses, so that context is registered and its preferences are applied first, then this one's
// on the same host.
std::shared_ptr<cef_engine::ContextHost> CefRequestContext::EnsureHost() {
  if (host_ && !host_->stopped()) return host_;
  // A stopped host still lists this context; leave it before host_ is overwritten, or the
  // destructor would only deregister from the newer one.
  if (host_) host_->RemoveContext(this);
  if (shared_with_) {
    host_ = shared_with_->EnsureHost();
  } else {
    cef_engine::ContextHost::Config config;
    config.cache_path = settings_.cache_path.ToString();
    config.accept_language = settings_.accept_language_list.ToString();
    config.persist_session_cookies = settings_.persist_session_cookies != 0;
    config.load_extensions = settings_.no_extensions == 0;
    host_ = cef_engine::ContextHost::Acquire(config);
  }
  host_->AddContext(this);
  ApplyPreferencesTo(host_.get());
  return host_;
}

std::shared_ptr<cef_engine::ContextHost> CefRequestContext::HostIfRunning() const {
  return host_ && !host_->stopped() ? host_ : nullptr;
}

CefRefPtr<CefCookieManager> CefRequestContext::GetCookieManager(CefRefPtr<CefCompletionCallback> callback) {
  CefRefPtr<CefRequestContext> self = this;
  // The manager gets a function rather than a host, so each call of it can pick up a replacement
  // after a stop. The function also keeps this context alive.
  CefRefPtr<CefCookieManager> manager = new CefCookieManager([self] { return self->EnsureHost(); });
  if (callback) cef_engine::PostUi([callback] { callback->OnComplete(); });
  return manager;
}

bool CefRequestContext::RegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  return factories_->Register(scheme_name, domain_name, factory);
}

bool CefRequestContext::ClearSchemeHandlerFactories() {
  factories_->Clear();
  return true;
}

bool CefRequestContext::HasPreference(const CefString& name) { return SupportedPreference(name); }

CefRefPtr<CefValue> CefRequestContext::GetPreference(const CefString& name) {
  CefRefPtr<CefValue> value = preferences_->GetValue(name);
  // Hands out a copy, so changing the result does not bypass SetPreference's checks.
  return value ? value->Copy() : nullptr;
}

CefRefPtr<CefDictionaryValue> CefRequestContext::GetAllPreferences(bool include_defaults) {
  return preferences_->Copy(false);
}

bool CefRequestContext::CanSetPreference(const CefString& name) { return SupportedPreference(name); }

// All checks come before the store, so a refused value leaves the previous one in place. With no
// running host the value just waits in preferences_ until EnsureHost applies it.
bool CefRequestContext::SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) {
  const std::string key = name.ToString();
  if (!SupportedPreference(key)) {
    error = "preference \"" + key + "\" is not supported by this engine";
    return false;
  }
  const bool reset = !value || value->GetType() == VTYPE_NULL;
  if (key == kProxyPreference && !reset) {
    std::string why;
    // Converted here only to learn whether the dictionary is acceptable; the result is dropped and
    // the conversion repeated for a live host below.
    if (!cef_engine::ProxyPreferenceToExtensionValue(cef_engine::ToJson(value), &why)) {
      error = why;
      return false;
    }
  }
  if (key == kWebRtcPreference && !reset && value->GetType() != VTYPE_STRING) {
    error = "webrtc.ip_handling_policy takes a string";
    return false;
  }
  if (reset) {
    preferences_->Remove(key);
  } else {
    preferences_->SetValue(key, value->Copy());
  }
  if (host_ && !host_->stopped()) {
    if (key == kProxyPreference) {
      host_->SetProxyValue(reset ? std::nullopt
                                 : cef_engine::ProxyPreferenceToExtensionValue(cef_engine::ToJson(value), nullptr));
    } else {
      // Removing the stored value does not reach a running host, so a reset sends "default"
      // explicitly; for the proxy, an empty optional does the same.
      host_->SetWebRtcPolicy(reset ? "default" : value->GetString().ToString());
    }
  }
  return true;
}

// Sends only preferences that have been set. The values passed SetPreference's checks when stored,
// so no error text is requested here.
void CefRequestContext::ApplyPreferencesTo(cef_engine::ContextHost* host) {
  if (CefRefPtr<CefValue> proxy = preferences_->GetValue(kProxyPreference)) {
    host->SetProxyValue(cef_engine::ProxyPreferenceToExtensionValue(cef_engine::ToJson(proxy), nullptr));
  }
  if (CefRefPtr<CefValue> policy = preferences_->GetValue(kWebRtcPreference)) {
    host->SetWebRtcPolicy(policy->GetString());
  }
}

void CefRequestContext::WhenPreferencesInForce(std::function<void(bool applied)> done) {
  std::shared_ptr<cef_engine::ContextHost> host = EnsureHost();
  // The callback holds the host so that preferences_failed can still be asked when the answer
  // arrives; both a failed start and a failed preference give false.
  host->WhenReadyForPages([host, done = std::move(done)](bool ok) {
    if (done) done(ok && !host->preferences_failed());
  });
}

void CefRequestContext::SetPreferencesObserver(std::function<void(bool in_force)> observer) {
  CEF_REQUIRE_UI_THREAD();
  // This is the sole lasting owner of the function, which is what lets pending notices detect that
  // it was replaced or removed.
  preferences_observer_ =
      observer ? std::make_shared<std::function<void(bool)>>(std::move(observer)) : nullptr;
}

void CefRequestContext::OnPreferencesInForce(bool in_force) {
  // The observer set now hears it, later; one replaced meanwhile does not.
  if (!preferences_observer_) return;
  std::weak_ptr<std::function<void(bool)>> observer = preferences_observer_;
  cef_engine::PostUi([observer, in_force] {
    // The locked pointer keeps the function alive during the call, even if the observer replaces
    // itself from inside.
    if (auto live = observer.lock()) (*live)(in_force);
  });
}

// A hold is kept by the host, so one is acquired here if none is live, even before the first page
// opens.
void CefRequestContext::HoldProcessStart(bool hold) { EnsureHost()->HoldStart(hold); }

void CefRequestContext::ClearHttpCache(CefRefPtr<CefCompletionCallback> callback) {
  EnsureHost()->ClearHttpCache([callback](bool ok) {
    if (!ok) {
      LOG(WARNING) << "could not clear the HTTP cache";
    } else if (callback) {
      callback->OnComplete();
    }
  });
}

void CefRequestContext::ClearHttpAuthCredentials(CefRefPtr<CefCompletionCallback> callback) {
  LOG(WARNING) << "HTTP authentication cached by the engine cannot be cleared";
}

void CefRequestContext::CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) {
  LOG(WARNING) << "the engine's connections cannot be closed from outside";
}

void CefRequestContext::SetChromeColorScheme(cef_color_variant_t variant, cef_color_t user_color) {
  color_variant_ = variant;
}
