// CefSchemeHandlerFactory and the process-wide factory registry. A factory
// registered for (scheme, domain) answers the requests of browsers for URLs of
// that scheme and host: on a request context (CefRequestContext::
// RegisterSchemeHandlerFactory) for that context's browsers, or here for all.
// Create runs on the IO thread; null means "no answer": a custom-scheme
// request then fails, an http(s) request goes to the network.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_request.h"
#include "engine/cef_resource_handler.h"
#include "engine/cef_string.h"

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // `browser` and `frame` are null for requests of workers (an extension's
  // service worker).
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name, CefRefPtr<CefRequest> request) = 0;
};

// An empty domain matches every host of the scheme. A null factory removes
// the registration. false for an empty scheme. Any thread.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();

namespace cef_engine {

// Scheme and host to factory, with the domain "" matching any host. Used for
// the global registry and for each request context. Thread-safe.
class SchemeFactoryRegistry {
 public:
  bool Register(const std::string& scheme, const std::string& domain, CefRefPtr<CefSchemeHandlerFactory> factory);
  void Clear();
  // The factory for a URL's scheme and host, or null.
  CefRefPtr<CefSchemeHandlerFactory> Find(const std::string& scheme, const std::string& host) const;
  // Hosts with a factory for `scheme` (empty entry = every host).
  std::vector<std::string> Domains(const std::string& scheme) const;
  // Every (scheme, domain) with a factory, lower-case.
  std::vector<std::pair<std::string, std::string>> Registrations() const;
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> factories_;
};

SchemeFactoryRegistry& GlobalSchemeFactories();

}  // namespace cef_engine
