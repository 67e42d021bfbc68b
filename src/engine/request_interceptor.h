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

class CefRequestContext;

namespace cef_engine {

class BrowserImpl;
class ContextHost;

// Makes subresource requests whose URL matches `url_pattern` (Fetch's
// wildcards: * and ?) reach the request handlers' GetResourceRequestHandler
// too; by default only documents and the engine's own hosts do. Takes effect
// for pages attached afterwards. Any thread.
void WatchResourceRequests(const std::string& url_pattern);

class RequestInterceptor {
 public:
  // Fetch patterns for a page of `context`: what the engine or the
  // application must decide on, and nothing else, so the rest of a page's
  // requests flow without a round trip each: every document (navigations
  // and frames, for OnBeforeBrowse and the resource handlers), every
  // custom-scheme pseudo-origin, the http(s) hosts with a scheme handler
  // factory, and the patterns added with WatchResourceRequests.
  static nlohmann::json PagePatterns(CefRequestContext* context);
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
