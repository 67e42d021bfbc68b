// RequestInterceptor: the engine's answer to every request Chromium pauses
// (Fetch.requestPaused) and every authentication challenge
// (Fetch.authRequired) on a page or worker session. In order: the client's
// OnBeforeBrowse for navigations, the scheme handler factories (custom
// schemes through their pseudo-origins, https pseudo-hosts), the resource
// request handlers of the client and the context, then the network.
// Challenges go to the client's GetAuthCredentials. UI thread; handlers the
// application runs on the IO thread are called there.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

class CefClient;
class CefRequestContext;

namespace cef_engine {

class BrowserImpl;
class ContextHost;

// Makes subresource requests whose URL matches `url_pattern` (Fetch's
// wildcards: * and ?) reach the request handlers' GetResourceRequestHandler
// too; by default only documents and the engine's own hosts do. A pattern
// that begins with a plain "scheme://host/" is only watched on pages whose
// document has that origin (the others run unwatched); one that begins with
// a wildcard is watched on every page. Takes effect for pages that load a
// document afterwards. Any thread.
void WatchResourceRequests(const std::string& url_pattern);

// Chromium routes every request of a page through its interception once
// Fetch is on there, paused or not, which slows a page with many requests
// by a tenth or more. So a page runs Fetch only while something must answer
// or pause one of its requests. CEF asks a client's request handler about
// every navigation; a handler that decides nothing about http(s)
// navigations (the engine reports other applications' schemes to it
// without Fetch, see browser_external_protocol.cc) derives from this too
// and answers false, and its pages' documents then load unwatched.
class NavigationWatch {
 public:
  virtual ~NavigationWatch() = default;
  virtual bool WatchesWebNavigations() = 0;
};

// What a page session has Fetch pause, and whether Fetch runs there at all.
struct PageWatch {
  bool fetch = false;
  nlohmann::json patterns = nlohmann::json::array();
};

class RequestInterceptor {
 public:
  // Fetch for a page of `context` whose document is (or is about to be)
  // `document_url`, application form. Fetch runs when the client's request
  // handler watches navigations (see NavigationWatch), when the document is
  // one the engine serves (a custom-scheme pseudo-origin, an http(s) host
  // with a scheme handler factory, an extension page that may call one),
  // when a watched pattern applies to the document's origin, or when the
  // context's proxy may ask for credentials (`proxy_may_challenge`: only
  // Fetch hears the challenge). The patterns then hold what the engine or
  // the application must decide on, and nothing else, so the rest of the
  // page's requests flow without a round trip each: documents (navigations
  // and frames, for OnBeforeBrowse and the resource handlers, and the
  // proxy's challenges), every custom-scheme pseudo-origin, the http(s)
  // hosts with a factory, and the watched patterns.
  static PageWatch WatchFor(CefClient* client, CefRequestContext* context, const std::string& document_url,
                            bool proxy_may_challenge);
  // Fetch patterns for a worker: the pseudo-origins and https hosts that have
  // a factory (workers need nothing else from us).
  static nlohmann::json WorkerPatterns(CefRequestContext* context);
  // `browser` is null for workers; `worker_url` names the worker then.
  static void OnRequestPaused(ContextHost* host, BrowserImpl* browser, const std::string& session_id,
                              const std::string& worker_url, const nlohmann::json& params);
  static void OnAuthRequired(ContextHost* host, BrowserImpl* browser, const std::string& session_id,
                             const nlohmann::json& params);
};

}  // namespace cef_engine
