// ResourceJob: runs one CefResourceHandler to the end on the IO thread (Open
// or ProcessRequest, GetResponseHeaders, Read or ReadResponse, each possibly
// asynchronous through its callback) and hands the whole response to the UI
// thread. A handler that never answers keeps its job waiting; nothing times
// out here.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cef_browser.h"
#include "engine/cef_resource_handler.h"
#include "engine/cef_scheme.h"

namespace cef_engine {

struct ResourceResult {
  bool ok = false;  // false: the request fails
  int status = 200;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string redirect_url;  // in the application's URL form
};

// Asks `factory` for a handler (null factory: `handler` is used) and runs it.
// `done` runs on the UI thread; `no_handler` (UI thread) when the factory
// declined. Call on any thread.
void RunResourceJob(CefRefPtr<CefSchemeHandlerFactory> factory, CefRefPtr<CefResourceHandler> handler,
                    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& scheme,
                    CefRefPtr<CefRequest> request, std::function<void(ResourceResult)> done,
                    std::function<void()> no_handler);

}  // namespace cef_engine
