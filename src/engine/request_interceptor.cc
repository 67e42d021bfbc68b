/*
 * Decides which requests of a page or worker the browser pauses through the DevTools Fetch domain,
 * and answers the paused ones from the application's handlers. WatchFor and WorkerPatterns build
 * the URL patterns up front; a request that matches arrives at OnRequestPaused, which asks the
 * navigation handler, then scheme factories, then resource handlers on the IO thread, and
 * otherwise lets the request go on. OnAuthRequired passes credential challenges to the client.
 * Answers return as DevTools commands carrying the request id over a weak connection, so one that
 * comes after the connection is gone is dropped. The watched patterns, guarded by a mutex, and the
 * auth attempt counts are process-wide.
 */
#include "engine/request_interceptor.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "engine/browser_impl.h"
#include "engine/cef_app.h"
#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/resource_job.h"
#include "engine/scheme_mapping.h"
#include "engine/cef_parser.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

constexpr int kMaxAuthAttempts = 3;

// Every pseudo-origin of every custom scheme ("https://HOST.SCHEME.invalid"):
// the reserved top-level domain never reaches the network, so pausing all of
// it costs real traffic nothing.
constexpr char kPseudoOriginPattern[] = "https://*.invalid/*";

// Allocated once and never freed, so a call during process exit still finds a live mutex;
// WatchedPatterns does the same for the list it guards.
std::mutex& WatchedPatternsMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Hold WatchedPatternsMutex for as long as the returned reference is in use.
std::vector<std::string>& WatchedPatterns() {
  static std::vector<std::string>* patterns = new std::vector<std::string>();
  return *patterns;
}

// "scheme://host" when `pattern` begins with a plain "scheme://host/",
// else "" (it may match requests of any page).
std::string PatternOrigin(const std::string& pattern) {
  const size_t scheme_end = pattern.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return "";
  const size_t host_end = pattern.find('/', scheme_end + 3);
  if (host_end == std::string::npos || host_end == scheme_end + 3) return "";
  const std::string origin = pattern.substr(0, host_end);
  // Only the part before the path is checked, so wildcards in the path do not widen the scope.
  if (origin.find_first_of("*?") != std::string::npos) return "";
  return UrlOrigin(origin + "/");
}

// Pausing at the "Request" stage stops the request before it is sent, which is what allows it to
// be answered without the network.
void AddRequestPattern(json* patterns, const std::string& url_pattern) {
  patterns->push_back({{"urlPattern", url_pattern}, {"requestStage", "Request"}});
}

// The hosts of `scheme` that a factory of the context, or a global one,
// answers.
void AddFactoryHostPatterns(json* patterns, CefRequestContext* context, const std::string& scheme) {
  std::vector<std::string> domains = GlobalSchemeFactories().Domains(scheme);
  if (context) {
    for (auto& domain : context->scheme_factories().Domains(scheme)) domains.push_back(std::move(domain));
  }
  for (const auto& domain : domains) {
    AddRequestPattern(patterns, scheme + "://" + (domain.empty() ? "*" : domain + "/*"));
  }
}

// Maps a DevTools resource type to the CEF one. "Document" covers iframes too, so the caller has
// to say whether the frame is the main one; a type not listed falls back to RT_SUB_RESOURCE.
cef_resource_type_t ResourceType(const std::string& type, bool main_frame) {
  if (type == "Document") return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  if (type == "Stylesheet") return RT_STYLESHEET;
  if (type == "Script") return RT_SCRIPT;
  if (type == "Image") return RT_IMAGE;
  if (type == "Font") return RT_FONT_RESOURCE;
  if (type == "Media") return RT_MEDIA;
  if (type == "XHR" || type == "Fetch" || type == "EventSource") return RT_XHR;
  if (type == "Prefetch") return RT_PREFETCH;
  if (type == "Ping") return RT_PING;
  if (type == "CSPViolationReport") return RT_CSP_REPORT;
  return RT_SUB_RESOURCE;
}

// Turns the DevTools request into the CefRequest that handlers see. The URL is passed separately
// because the one in `wire` is still in wire form. Headers whose value is not a string are left
// out, and a missing method counts as GET.
CefRefPtr<CefRequest> BuildRequest(const json& wire, const std::string& app_url, cef_resource_type_t type,
                                   const std::string& first_party) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  CefRequest::HeaderMap headers;
  if (wire.contains("headers") && wire["headers"].is_object()) {
    for (auto it = wire["headers"].begin(); it != wire["headers"].end(); ++it) {
      if (it.value().is_string()) headers.emplace(it.key(), it.value().get<std::string>());
    }
  }
  CefRefPtr<CefPostData> post;
  // The entries are preferred over "postData" because they are base64 and so carry binary bodies
  // intact. Each entry becomes one element; an entry that does not decode is skipped and the
  // others are kept.
  if (wire.contains("postDataEntries") && wire["postDataEntries"].is_array()) {
    post = CefPostData::Create();
    for (const auto& entry : wire["postDataEntries"]) {
      CefRefPtr<CefBinaryValue> bytes = CefBase64Decode(entry.value("bytes", ""));
      if (!bytes) continue;
      CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
      element->SetToBytes(bytes->GetSize(), bytes->GetRawData());
      post->AddElement(element);
    }
  } else if (wire.contains("postData") && wire["postData"].is_string()) {
    post = CefPostData::Create();
    const std::string body = wire["postData"].get<std::string>();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    post->AddElement(element);
  }
  request->Set(app_url, wire.value("method", "GET"), post, headers);
  // Set after Set(): a body would otherwise turn the method into POST.
  request->SetMethod(wire.value("method", "GET"));
  request->SetResourceType(type);
  request->SetFirstPartyForCookies(first_party);
  // The page that asked, in the application's own form like every URL.
  request->SetReferrer(FromWireUrl(CefFindHeader(headers, "Referer")));
  return request;
}

// A list of pairs rather than an object, so that order and repeated names such as two Set-Cookie
// headers survive.
json WireHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  json out = json::array();
  for (const auto& [name, value] : headers) out.push_back({{"name", name}, {"value", value}});
  return out;
}

// Answers a paused request with a finished result. Failure is checked first, then a redirect, then
// the full response, so a result with a redirect URL loses its own status, headers and body.
void Fulfill(const platform::WeakPtr<DevToolsConnection>& connection, const std::string& session,
             const std::string& request_id, const std::string& app_url, ResourceResult result) {
  if (!connection) return;
  if (!result.ok) {
    connection->Send(session, dt::kFetchFailRequest, {{"requestId", request_id}, {"errorReason", "Failed"}});
    return;
  }
  if (!result.redirect_url.empty()) {
    // The page follows the Location itself, so it must be in wire form; an application URL with a
    // custom scheme would not lead back to the pseudo-origin.
    connection->Send(session, dt::kFetchFulfillRequest,
                     {{"requestId", request_id},
                      {"responseCode", 302},
                      {"responseHeaders", json::array({{{"name", "Location"},
                                                        {"value", ToWireUrl(result.redirect_url)}}})}});
    return;
  }
  // The protocol carries the body as base64 text inside the JSON message.
  json params = {{"requestId", request_id},
                 {"responseCode", result.status},
                 {"responseHeaders", WireHeaders(result.headers)},
                 {"body", CefBase64Encode(result.body.data(), result.body.size()).ToString()}};
  connection->Send(session, dt::kFetchFulfillRequest, params);
}

// Auth attempts per paused request, so a proxy that keeps refusing the
// client's credentials ends in a failure instead of a loop.
std::map<std::string, int>& AuthAttempts() {
  static std::map<std::string, int>* attempts = new std::map<std::string, int>();
  return *attempts;
}

// Hands the client's decision on one auth challenge back to the browser. Exactly one answer is
// sent, whichever of Continue, Cancel or destruction comes first.
class AuthCallbackImpl : public CefAuthCallback {
 public:
  AuthCallbackImpl(platform::WeakPtr<DevToolsConnection> connection, std::string session, std::string request_id)
      : connection_(std::move(connection)), session_(std::move(session)), request_id_(std::move(request_id)) {}
  // A client that drops the callback without answering cancels the challenge; otherwise the
  // request would stay paused.
  ~AuthCallbackImpl() override { Answer(json{{"response", "CancelAuth"}}); }

  void Continue(const CefString& username, const CefString& password) override {
    Answer(json{{"response", "ProvideCredentials"}, {"username", username.ToString()}, {"password", password.ToString()}});
  }
  void Cancel() override { Answer(json{{"response", "CancelAuth"}}); }

 private:
  void Answer(json response) {
    // The atomic exchange lets the first caller through and turns later ones into no-ops, even
    // when they come from different threads.
    if (answered_.exchange(true)) return;
    // The task captures copies instead of `this`, because the destructor also comes through here
    // and the object is gone by the time the task runs.
    PostUi([connection = connection_, session = session_, id = request_id_, response = std::move(response)] {
      if (connection) {
        connection->Send(session, dt::kFetchContinueWithAuth, {{"requestId", id}, {"authChallengeResponse", response}});
      }
    });
  }

  platform::WeakPtr<DevToolsConnection> connection_;
  std::string session_;
  std::string request_id_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

}  // namespace

// Adds a pattern once; repeats are ignored. It takes effect in WatchFor calls made afterwards,
// since patterns already handed out are not updated.
void WatchResourceRequests(const std::string& url_pattern) {
  std::lock_guard<std::mutex> lock(WatchedPatternsMutex());
  auto& watched = WatchedPatterns();
  if (std::find(watched.begin(), watched.end(), url_pattern) == watched.end()) watched.push_back(url_pattern);
}

// Works out whether requests of a page showing `document_url` need pausing, and with which
// patterns. One of three reasons is enough: its navigations matter, the document itself is served
// by the application, or a watched pattern applies to it.
PageWatch RequestInterceptor::WatchFor(CefClient* client, CefRequestContext* context,
                                        const std::string& document_url, bool proxy_may_challenge) {
  PageWatch watch;
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  auto* navigation_watch = dynamic_cast<NavigationWatch*>(handler.get());
  // A request handler normally needs to see navigations. One that is also a NavigationWatch may
  // opt out, but a proxy that may challenge turns document pausing on regardless, even with no
  // handler.
  const bool documents = (handler && !(navigation_watch && !navigation_watch->WatchesWebNavigations())) ||
                         proxy_may_challenge;
  UrlPieces pieces;
  const bool has_pieces = SplitUrlPieces(document_url, &pieces);
  bool served = has_pieces && (IsRegisteredCustomScheme(pieces.scheme) || pieces.scheme == "chrome-extension");
  if (has_pieces && !served && (pieces.scheme == "http" || pieces.scheme == "https")) {
    // An ordinary web page counts as served when a global factory or one of this context answers
    // for its host.
    served = GlobalSchemeFactories().Find(pieces.scheme, pieces.host) ||
             (context && context->scheme_factories().Find(pieces.scheme, pieces.host));
  }
  std::vector<std::string> watched;
  {
    const std::string origin = UrlOrigin(document_url);
    std::lock_guard<std::mutex> lock(WatchedPatternsMutex());
    for (const auto& pattern : WatchedPatterns()) {
      const std::string scope = PatternOrigin(pattern);
      // A pattern tied to one origin is used only on pages of that origin, which spares other
      // pages the cost of pausing.
      if (scope.empty() || scope == origin) watched.push_back(pattern);
    }
  }
  watch.fetch = documents || served || !watched.empty();
  // Returning here leaves the patterns empty. Factories for other hosts are not a reason by
  // themselves: a plain page without a handler or watched pattern is not paused for them.
  if (!watch.fetch) return watch;
  if (documents) {
    watch.patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
  }
  AddRequestPattern(&watch.patterns, kPseudoOriginPattern);
  AddFactoryHostPatterns(&watch.patterns, context, "https");
  AddFactoryHostPatterns(&watch.patterns, context, "http");
  for (const auto& pattern : watched) AddRequestPattern(&watch.patterns, pattern);
  return watch;
}

// Workers are paused only for https hosts that have a factory; watched patterns and http hosts are
// not included.
json RequestInterceptor::WorkerPatterns(CefRequestContext* context) {
  json patterns = json::array();
  AddFactoryHostPatterns(&patterns, context, "https");
  return patterns;
}

// Decides the fate of one paused request. It stays paused until a continue, fail or fulfil command
// names its id, so each path below has to end in one. `browser_ptr` is null for a request without
// a browser, such as a worker's.
void RequestInterceptor::OnRequestPaused(ContextHost* host, BrowserImpl* browser_ptr, const std::string& session_id,
                                         const std::string& worker_url, const json& params) {
  DevToolsConnection* connection = host->connection();
  if (!connection) return;
  platform::WeakPtr<DevToolsConnection> weak_connection = connection->GetWeakPtr();
  // Takes a reference, since the client callbacks below may close the browser while this method
  // still uses it.
  CefRefPtr<BrowserImpl> browser = browser_ptr;
  const std::string request_id = params.value("requestId", "");
  const json& wire = params.contains("request") ? params["request"] : json::object();
  const std::string wire_url = wire.value("url", "");
  const std::string app_url = FromWireUrl(wire_url);
  const std::string frame_id = params.value("frameId", "");
  CefRefPtr<FrameImpl> frame = browser ? browser->FindFrame(frame_id) : nullptr;
  const bool is_navigation = params.value("resourceType", "") == "Document";
  auto continue_request = [weak_connection, session_id, request_id] {
    if (weak_connection) weak_connection->Send(session_id, dt::kFetchContinueRequest, {{"requestId", request_id}});
  };
  auto fail_request = [weak_connection, session_id, request_id](const char* reason) {
    if (weak_connection) {
      weak_connection->Send(session_id, dt::kFetchFailRequest, {{"requestId", request_id}, {"errorReason", reason}});
    }
  };

  std::string first_party;
  if (browser) {
    CefRefPtr<CefFrame> main = browser->GetMainFrame();
    // A main-frame navigation is its own first party, because the frame still reports the old
    // page's URL. Other requests use the page in the main frame.
    const std::string top = is_navigation && frame && frame->IsMain() ? app_url
                                                                       : (main ? main->GetURL().ToString() : "");
    first_party = UrlOrigin(top);
  } else {
    // Without a browser there is no page to ask, so the Origin header decides, then the worker's
    // own URL.
    const std::string origin = wire.contains("headers") ? wire["headers"].value("Origin", "") : "";
    first_party = origin.empty() ? UrlOrigin(worker_url) : origin;
  }
  if (!first_party.empty()) first_party += "/";
  CefRefPtr<CefRequest> request =
      BuildRequest(wire, app_url, ResourceType(params.value("resourceType", ""), frame && frame->IsMain()),
                   first_party);

  CefRefPtr<CefClient> client = browser ? browser->GetClient() : nullptr;
  CefRefPtr<CefRequestHandler> request_handler = client ? client->GetRequestHandler() : nullptr;

  if (is_navigation && browser && request_handler) {
    const std::string reason = frame ? frame->requested_navigation_reason : "";
    const bool user_gesture =
        reason == "anchorClick" || reason == "formSubmissionGet" || reason == "formSubmissionPost";
    // Cleared before the client is called, so that the reason counts for one navigation. A
    // redirect pauses again and reports no user gesture unless a reason was set anew.
    if (frame) frame->requested_navigation_reason.clear();
    const bool is_redirect = params.contains("redirectedRequestId");
    // The client may close the browser inside OnBeforeBrowse, hence the second test: the request
    // is aborted even if the client allowed it.
    if (request_handler->OnBeforeBrowse(browser, frame, request, user_gesture, is_redirect) || !browser->live()) {
      fail_request("Aborted");
      return;
    }
  }

  UrlPieces pieces;
  SplitUrlPieces(app_url, &pieces);
  const bool custom_scheme = IsRegisteredCustomScheme(pieces.scheme);
  CefRefPtr<CefRequestContext> context =
      browser ? browser->GetRequestContext() : CefRefPtr<CefRequestContext>(host->PrimaryContext());
  // A factory of the context takes precedence over a global one for the same scheme and host.
  CefRefPtr<CefSchemeHandlerFactory> factory =
      context ? context->scheme_factories().Find(pieces.scheme, pieces.host) : nullptr;
  if (!factory) factory = GlobalSchemeFactories().Find(pieces.scheme, pieces.host);
  auto fulfil = [weak_connection, session_id, request_id, app_url](ResourceResult result) {
    Fulfill(weak_connection, session_id, request_id, app_url, std::move(result));
  };
  if (factory) {
    RunResourceJob(factory, nullptr, browser.get(), frame.get(), pieces.scheme, request, fulfil,
                   [custom_scheme, continue_request, fail_request] {
                     // Nothing on the network stands behind a custom scheme, so it can only fail
                     // here; an http or https request can still go to the real server.
                     custom_scheme ? fail_request("Failed") : continue_request();
                   });
    return;
  }
  if (custom_scheme) {
    fail_request("Failed");
    return;
  }

  CefRefPtr<CefRequestContextHandler> context_handler = context ? context->GetHandler() : nullptr;
  // With nobody to ask, the request goes on at once and skips the round trip through the IO
  // thread.
  if (!request_handler && !context_handler) {
    continue_request();
    return;
  }
  const std::string initiator = wire.contains("headers") ? wire["headers"].value("Origin", "") : "";
  // Resource handlers are asked on the IO thread, so everything is captured by value to outlive
  // this call. The lambda is mutable so that it can move the browser and frame references out at
  // its end.
  PostFunction(TID_IO, [=]() mutable {
    bool disable_default_handling = false;
    CefRefPtr<CefResourceRequestHandler> handler;
    if (request_handler) {
      handler = request_handler->GetResourceRequestHandler(browser.get(), frame.get(), request, is_navigation, false,
                                                           initiator, disable_default_handling);
    }
    // The context's handler is a fallback: it is asked only if the browser's handler returned none
    // and did not disable default handling.
    if (!handler && !disable_default_handling && context_handler) {
      handler = context_handler->GetResourceRequestHandler(browser.get(), frame.get(), request, is_navigation, false,
                                                           initiator, disable_default_handling);
    }
    CefRefPtr<CefResourceHandler> resource = handler ? handler->GetResourceHandler(browser.get(), frame.get(), request)
                                                     : nullptr;
    // A resource handler wins even when default handling is disabled; that flag aborts only
    // requests nobody answers.
    if (resource) {
      RunResourceJob(nullptr, resource, browser.get(), frame.get(), pieces.scheme, request, fulfil, continue_request);
    } else if (disable_default_handling) {
      PostUi([fail_request] { fail_request("Aborted"); });
    } else {
      PostUi(continue_request);
    }
    // Browsers and frames belong to the UI thread: the last reference is
    // dropped there.
    PostUi([browser = std::move(browser), frame = std::move(frame)] {});
  });
}

void RequestInterceptor::OnAuthRequired(ContextHost* host, BrowserImpl* browser_ptr, const std::string& session_id,
                                        const json& params) {
  DevToolsConnection* connection = host->connection();
  if (!connection) return;
  const std::string request_id = params.value("requestId", "");
  // Created before any check, so every way out settles the challenge, at the latest when the last
  // reference goes.
  CefRefPtr<AuthCallbackImpl> callback =
      new AuthCallbackImpl(connection->GetWeakPtr(), session_id, request_id);
  auto& attempts = AuthAttempts();
  // Counts are not removed when a request ends, so the map is emptied once it passes 1000 entries.
  // Requests still in progress then start counting again from one.
  if (attempts.size() > 1000) attempts.clear();
  // The count goes up before the test: challenges 1 to 3 reach the client and the fourth is
  // cancelled.
  if (++attempts[session_id + "/" + request_id] > kMaxAuthAttempts) {
    callback->Cancel();
    return;
  }
  CefRefPtr<BrowserImpl> browser = browser_ptr;
  if (!browser) {
    // A worker's request: the first live browser of the context answers.
    for (auto& candidate : host->Browsers()) {
      if (candidate->live()) {
        browser = candidate;
        break;
      }
    }
  }
  CefRefPtr<CefClient> client = browser ? browser->GetClient() : nullptr;
  CefRefPtr<CefRequestHandler> handler = client ? client->GetRequestHandler() : nullptr;
  const json& challenge = params.contains("authChallenge") ? params["authChallenge"] : json::object();
  const bool is_proxy = challenge.value("source", "") == "Proxy";
  const std::string origin = challenge.value("origin", "");
  UrlPieces pieces;
  SplitUrlPieces(origin, &pieces);
  int port = pieces.port;
  // A negative port is replaced by the scheme's default: 443 for https, 80 for the rest.
  if (port < 0) port = pieces.scheme == "https" ? 443 : 80;
  // Returning true means the client will answer through the callback, now or later. False, or no
  // handler at all, cancels.
  if (!handler || !handler->GetAuthCredentials(browser.get(), origin, is_proxy, pieces.host, port,
                                               challenge.value("realm", ""), challenge.value("scheme", ""),
                                               callback)) {
    callback->Cancel();
  }
}

}  // namespace cef_engine
