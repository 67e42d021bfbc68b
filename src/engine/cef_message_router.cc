/*
 * Carries requests from page script to native handlers and the answers back. The renderer side
 * puts the query and cancel functions into the page and turns each call, which arrives as JSON,
 * into a process message. The browser side stores the query under an id of its own, offers it to
 * the handlers in order, and sends the result back from Answer. The renderer side then calls the
 * page's answer function in the context that asked. Context id and request id travel in each
 * message and tie a reply to its call.
 */
#include "engine/cef_message_router.h"

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "engine/browser_impl.h"
#include "engine/closure_task.h"
#include "platform/json_numbers.h"
#include "platform/json_reader.h"
#include "platform/json_string.h"

namespace {

using json = nlohmann::json;

// Sent to the page's onFailure both when no handler takes a query and when the calling frame has
// no routed context.
constexpr int kNotAvailableCode = -1;

// The three message names are built from the query function's name, so both sides must be created
// with the same one, and two routers with different names ignore each other's messages.
std::string QueryMessage(const CefMessageRouterConfig& c) { return c.js_query_function.ToString() + ".query"; }
std::string CancelMessage(const CefMessageRouterConfig& c) { return c.js_query_function.ToString() + ".cancel"; }
std::string ReplyMessage(const CefMessageRouterConfig& c) { return c.js_query_function.ToString() + ".reply"; }

// "app.query" becomes "app_query". The cast is needed because isalnum is undefined for a negative
// char.
std::string Identifier(const std::string& text) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// Holds the router and a query id, not the query itself. A callback kept after its query was
// cancelled or finished therefore does nothing: Answer no longer finds the id.
class CallbackImpl : public CefMessageRouterBrowserSide::Callback {
 public:
  CallbackImpl(CefRefPtr<CefMessageRouterBrowserSide> router, int64_t query_id)
      : router_(router), query_id_(query_id) {}
  void Success(const CefString& response) override { Post(true, response.ToString(), 0); }
  void Failure(int error_code, const CefString& error_message) override {
    Post(false, error_message.ToString(), error_code);
  }

 private:
  void Post(bool success, std::string text, int code) {
    CefRefPtr<CefMessageRouterBrowserSide> router = router_;
    const int64_t id = query_id_;
    // queries_ has no lock and is touched on the UI thread only, so an answer from another thread
    // is posted there. On the UI thread it runs at once, possibly while the handler is still
    // inside OnQuery.
    if (CefCurrentlyOn(TID_UI)) {
      router->Answer(id, success, text, code);
    } else {
      cef_engine::PostUi([router, id, success, text, code] { router->Answer(id, success, text, code); });
    }
  }

  CefRefPtr<CefMessageRouterBrowserSide> router_;
  int64_t query_id_;
  IMPLEMENT_REFCOUNTING(CallbackImpl);
};

}  // namespace

// ---- browser side ----

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config) {
  CefRefPtr<CefMessageRouterBrowserSide> router = new CefMessageRouterBrowserSide();
  router->config_ = config;
  return router;
}

bool CefMessageRouterBrowserSide::AddHandler(Handler* handler, bool first) {
  // Handlers are plain pointers the router does not own: one must stay alive until it is removed.
  // Null and duplicates are refused.
  if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return false;
  if (first) {
    handlers_.insert(handlers_.begin(), handler);
  } else {
    handlers_.push_back(handler);
  }
  return true;
}

bool CefMessageRouterBrowserSide::RemoveHandler(Handler* handler) {
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end()) return false;
  // Done while the handler is still registered, so it hears of each query it loses.
  Cancel(Matching(0, "", handler), true);
  // Searched again because the notifications above run handler code, which may add handlers and
  // leave `it` stale.
  handlers_.erase(std::find(handlers_.begin(), handlers_.end(), handler));
  return true;
}

// Browser 0, an empty frame id and a null handler each mean "do not filter by this". With a frame
// id given, queries without a frame are left out. Ids are returned rather than iterators, so the
// map may change while the caller works through them.
std::vector<int64_t> CefMessageRouterBrowserSide::Matching(int browser_id, const std::string& frame_id,
                                                           Handler* handler) const {
  std::vector<int64_t> ids;
  for (const auto& [id, query] : queries_) {
    if (browser_id && query.browser_id != browser_id) continue;
    if (handler && query.handler != handler) continue;
    if (!frame_id.empty() && (!query.frame || query.frame->GetIdentifier().ToString() != frame_id)) continue;
    ids.push_back(id);
  }
  return ids;
}

void CefMessageRouterBrowserSide::Cancel(const std::vector<int64_t>& ids, bool notify) {
  for (int64_t id : ids) {
    // Looked up anew for each id, since an earlier notification may already have answered or
    // cancelled this one.
    auto it = queries_.find(id);
    if (it == queries_.end()) continue;
    // Copied and erased before the handler is told, so an answer given from inside OnQueryCanceled
    // finds no query and is dropped.
    Query query = it->second;
    queries_.erase(it);
    if (!notify || !query.handler) continue;
    CefRefPtr<CefBrowser> browser = cef_engine::FindBrowserById(query.browser_id).get();
    query.handler->OnQueryCanceled(browser, query.frame, id);
  }
}

// A null browser means the queries of all browsers, and a null handler those of all handlers.
void CefMessageRouterBrowserSide::CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) {
  Cancel(Matching(browser ? browser->GetIdentifier() : 0, "", handler), true);
}

// A persistent query that has already had successful answers still counts, because it stays stored
// until it fails or is cancelled.
int CefMessageRouterBrowserSide::GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) {
  return static_cast<int>(Matching(browser ? browser->GetIdentifier() : 0, "", handler).size());
}

void CefMessageRouterBrowserSide::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // The check matters: CancelPending with a null browser would cancel the queries of every
  // browser.
  if (browser) CancelPending(browser, nullptr);
}

void CefMessageRouterBrowserSide::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) {
  if (browser) CancelPending(browser, nullptr);
}

void CefMessageRouterBrowserSide::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  if (!browser) return;
  // A main-frame navigation replaces the whole page, so the queries of its subframes go too. A
  // missing frame is treated the same way; a subframe takes only its own queries with it.
  if (!frame || frame->IsMain()) {
    CancelPending(browser, nullptr);
  } else {
    Cancel(Matching(browser->GetIdentifier(), frame->GetIdentifier(), nullptr), true);
  }
}

bool CefMessageRouterBrowserSide::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                          CefProcessId source_process,
                                                          CefRefPtr<CefProcessMessage> message) {
  if (!browser || !message) return false;
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (name == CancelMessage(config_)) {
    const int context_id = args->GetInt(0);
    const int request_id = args->GetInt(1);
    std::vector<int64_t> ids;
    // All three values are compared because each document counts its requests from 1: two frames
    // of one page can both have a request 1, told apart by context id.
    for (const auto& [id, query] : queries_) {
      if (query.browser_id == browser->GetIdentifier() && query.context_id == context_id &&
          query.request_id == request_id) {
        ids.push_back(id);
      }
    }
    Cancel(ids, true);
    return true;
  }
  // false leaves a message that is not this router's to other receivers.
  if (name != QueryMessage(config_)) return false;
  const int64_t query_id = ++next_query_id_;
  Query query;
  query.browser_id = browser->GetIdentifier();
  query.frame = frame;
  // Argument order as written by OnPageCall: 0 context id, 1 request id, 2 request text, 3
  // persistent.
  query.context_id = args->GetInt(0);
  query.request_id = args->GetInt(1);
  query.persistent = args->GetBool(3);
  const CefString request = args->GetString(2);
  // Stored before any handler is asked, because a handler may answer from inside OnQuery and
  // Answer needs the entry.
  queries_[query_id] = query;
  CefRefPtr<Callback> callback = new CallbackImpl(this, query_id);
  // A copy, so a handler that adds or removes handlers during OnQuery does not disturb this loop.
  auto handlers = handlers_;
  for (Handler* handler : handlers) {
    // The entry may be gone if the callback was already used. Otherwise the handler is noted
    // before it is called, so a cancellation arriving meanwhile reaches the one being asked; each
    // handler that declines is overwritten by the next.
    auto it = queries_.find(query_id);
    if (it != queries_.end()) it->second.handler = handler;
    if (handler->OnQuery(browser, frame, query_id, request, query.persistent, callback)) return true;
  }
  // Reached when every handler declined. The failure also removes the entry, persistent or not.
  Answer(query_id, false, "The query was not handled", kNotAvailableCode);
  return true;
}

void CefMessageRouterBrowserSide::Answer(int64_t query_id, bool success, const std::string& response,
                                         int error_code) {
  auto it = queries_.find(query_id);
  if (it == queries_.end()) return;
  // A copy, because erasing the entry invalidates `it` while the reply still needs its values.
  const Query query = it->second;
  // Only a success on a persistent query keeps it open. Success, Success, Failure on one sends
  // three replies; a fourth call finds nothing and is dropped.
  if (!success || !query.persistent) queries_.erase(it);
  if (!query.frame) return;
  CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(ReplyMessage(config_));
  CefRefPtr<CefListValue> args = reply->GetArgumentList();
  // The renderer side reads these by position: 0 context id, 1 request id, 2 success, 3 text, 4
  // error code.
  args->SetInt(0, query.context_id);
  args->SetInt(1, query.request_id);
  args->SetBool(2, success);
  args->SetString(3, response);
  args->SetInt(4, error_code);
  query.frame->SendProcessMessage(PID_RENDERER, reply);
}

// ---- renderer side ----

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config) {
  CefRefPtr<CefMessageRouterRendererSide> router = new CefMessageRouterRendererSide();
  router->config_ = config;
  router->binding_name_ = "__engineRouter_" + Identifier(config.js_query_function.ToString());
  std::random_device random;
  // Two 32-bit values as eight hex digits each, plus the ending null: 8 + 8 + 1 = 17. The reply
  // function's name thus differs from one router to the next.
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  router->reply_name_ = "__engineRouterReply_" + std::string(suffix);
  return router;
}

// The script can run repeatedly in one document. It answers true only when it has just put the
// functions in, and false when the binding is missing or the query function already exists;
// OnContextCreated relies on that difference.
std::string CefMessageRouterRendererSide::InstallerScript() const {
  // Dumped as JSON, each name becomes a quoted and escaped string that can stand in the script as
  // a property key.
  const std::string binding = json(binding_name_).dump();
  const std::string query = json(config_.js_query_function.ToString()).dump();
  const std::string cancel = json(config_.js_cancel_function.ToString()).dump();
  const std::string reply = json(reply_name_).dump();
  // The script keeps the native binding in a closure and deletes its global name, leaving query
  // and cancel as the page's way in. `pending` maps request ids, counted from 1, to the page's
  // callbacks, and follows the rule of Answer: an entry goes on failure or after the first answer
  // unless persistent. Cancelling an unknown id sends nothing. The reply function is neither
  // writable nor configurable, so the page cannot replace it once it is defined.
  return "(() => {\n"
         "  const send = globalThis[" + binding + "];\n"
         "  if (typeof send !== 'function' || globalThis[" + query + "]) return false;\n"
         "  try { delete globalThis[" + binding + "]; } catch (e) {}\n"
         "  let next = 0;\n"
         "  const pending = new Map();\n"
         "  const query = (options) => {\n"
         "    if (!options || typeof options !== 'object') throw new TypeError('a query takes an options object');\n"
         "    const id = ++next;\n"
         "    pending.set(id, {ok: options.onSuccess, fail: options.onFailure, persistent: !!options.persistent});\n"
         "    send(JSON.stringify({type: 'query', id, request: String(options.request ?? ''),"
         " persistent: !!options.persistent}));\n"
         "    return id;\n"
         "  };\n"
         "  const cancel = (id) => {\n"
         "    if (!pending.delete(id)) return false;\n"
         "    send(JSON.stringify({type: 'cancel', id}));\n"
         "    return true;\n"
         "  };\n"
         "  const answer = (id, ok, text, code) => {\n"
         "    const entry = pending.get(id);\n"
         "    if (!entry) return;\n"
         "    if (!ok || !entry.persistent) pending.delete(id);\n"
         "    if (ok) { if (typeof entry.ok === 'function') entry.ok(text); }\n"
         "    else if (typeof entry.fail === 'function') entry.fail(code, text);\n"
         "  };\n"
         "  Object.defineProperty(globalThis, " + query + ", {value: query, configurable: true});\n"
         "  Object.defineProperty(globalThis, " + cancel + ", {value: cancel, configurable: true});\n"
         "  Object.defineProperty(globalThis, " + reply + ", {value: answer});\n"
         "  return true;\n"
         "})()";
}

// Counts routed contexts: with two in one browser and one in another, null gives 3.
int CefMessageRouterRendererSide::GetContextCount(CefRefPtr<CefBrowser> browser) {
  if (!browser) {
    size_t count = 0;
    for (const auto& [id, contexts] : routed_) count += contexts.size();
    return static_cast<int>(count);
  }
  auto it = routed_.find(browser->GetIdentifier());
  return it == routed_.end() ? 0 : static_cast<int>(it->second.size());
}

void CefMessageRouterRendererSide::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  CefRefPtr<cef_engine::BrowserImpl> impl = cef_engine::FindBrowserById(browser->GetIdentifier());
  // OnContextCreated installs the same binding when this call did not happen; the check on both
  // sides keeps it to one install per browser.
  if (!impl || impl->HasPageBinding(binding_name_)) return;
  CefRefPtr<CefMessageRouterRendererSide> self = this;
  const int browser_id = browser->GetIdentifier();
  // The closure keeps the router alive but holds only the browser's id, so OnPageCall looks the
  // browser up again and copes with one that is gone.
  impl->InstallPageBinding(binding_name_, InstallerScript(), [self, browser_id](int context_id, const std::string& payload) {
    self->OnPageCall(browser_id, context_id, payload);
  });
}

void CefMessageRouterRendererSide::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                    CefRefPtr<CefV8Context> context) {
  if (!browser || !context) return;
  CefRefPtr<cef_engine::BrowserImpl> impl = cef_engine::FindBrowserById(browser->GetIdentifier());
  // Only the engine's own context class carries the numeric id that routing needs; another kind of
  // context is ignored.
  auto* v8 = dynamic_cast<cef_engine::V8ContextImpl*>(context.get());
  if (!impl || !v8) return;
  const int browser_id = browser->GetIdentifier();
  // Makes the context known before the installer runs; OnPageCall refuses queries from contexts
  // that are not in this set.
  routed_[browser_id].insert(v8->context_id());
  CefRefPtr<CefMessageRouterRendererSide> self = this;
  if (!impl->HasPageBinding(binding_name_)) {
    impl->InstallPageBinding(binding_name_, InstallerScript(),
                             [self, browser_id](int context_id, const std::string& payload) {
                               self->OnPageCall(browser_id, context_id, payload);
                             });
  }
  // The installer answers true only where it has to put the functions in
  // now, i.e. the page showing started without them: it loads again with
  // them in place before its scripts run (unless a navigation is under way,
  // whose document gets them anyway). A page whose document script ran
  // (every page of a browser announced before its first document) loads
  // once.
  CefRefPtr<cef_engine::FrameImpl> main = impl->FindFrame(impl->target_id());
  // Read now and captured, so the callback below judges by the state at context creation, not by
  // the state when the script's result arrives.
  const bool navigating = main && !main->pending_url.empty();
  impl->Evaluate(InstallerScript(), v8->context_id(),
                 [self, impl, browser_id, navigating](bool ok, const json& result) {
                   const bool installed_now =
                       ok && result.contains("result") && result["result"].value("value", json()) == json(true);
                   // Once per browser at most: a page can never reload itself in a loop here.
                   if (installed_now && !navigating && self->reloaded_.insert(browser_id).second) impl->Reload();
                 });
}

void CefMessageRouterRendererSide::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefV8Context> context) {
  // A null context gives a null result here and is caught by the next check.
  auto* v8 = dynamic_cast<cef_engine::V8ContextImpl*>(context.get());
  if (!browser || !v8) return;
  auto it = routed_.find(browser->GetIdentifier());
  if (it == routed_.end()) return;
  it->second.erase(v8->context_id());
  // Empty sets are dropped, so routed_ lists only browsers that have a live routed context.
  if (it->second.empty()) routed_.erase(it);
}

void CefMessageRouterRendererSide::OnPageCall(int browser_id, int context_id, const std::string& payload) {
  CefRefPtr<cef_engine::BrowserImpl> browser = cef_engine::FindBrowserById(browser_id);
  if (!browser) return;
  json call = platform::ParseJsonText(payload);
  // The payload comes from the page. Without an integer id there is no request to answer, so such
  // a call is dropped silently.
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) return;
  const int request_id = platform::JsonNumberAs<int>(call["id"], 0);
  auto routed = routed_.find(browser_id);
  // False for a frame whose context was not announced through OnContextCreated, or was released
  // since.
  const bool accepted = routed != routed_.end() && routed->second.count(context_id) > 0;
  CefRefPtr<cef_engine::FrameImpl> frame = browser->FrameOfContext(context_id);
  // The page can replace JSON.stringify: a field of another type is read as
  // absent, never thrown over.
  const json type_field = call.value("type", json());
  const std::string type = type_field.is_string() ? type_field.get<std::string>() : "";
  if (!accepted || !frame) {
    // A refused query is failed at once, or its onFailure would never run; a refused cancel
    // expects no answer. For request 3 the script calls the reply function with (3, false, the
    // text, -1), after testing that this context has one.
    if (type == "query") {
      browser->Evaluate("globalThis[" + json(reply_name_).dump() + "] && globalThis[" + json(reply_name_).dump() +
                            "](" + std::to_string(request_id) + ", false, " +
                            json("the query function is not available in this frame").dump() + ", " +
                            std::to_string(kNotAvailableCode) + ")",
                        context_id);
    }
    return;
  }
  CefRefPtr<CefProcessMessage> message =
      CefProcessMessage::Create(type == "cancel" ? CancelMessage(config_) : QueryMessage(config_));
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, context_id);
  args->SetInt(1, request_id);
  // A cancel carries only the two ids, which is all the browser side reads for it.
  if (type != "cancel") {
    const json request = call.value("request", json());
    const json persistent = call.value("persistent", json());
    // A request that is not a string becomes empty, and a persistent flag that is not a boolean
    // becomes false.
    args->SetString(2, request.is_string() ? request.get<std::string>() : "");
    args->SetBool(3, persistent.is_boolean() && persistent.get<bool>());
  }
  frame->SendProcessMessage(PID_BROWSER, message);
}

bool CefMessageRouterRendererSide::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                           CefProcessId source_process,
                                                           CefRefPtr<CefProcessMessage> message) {
  if (!browser || !message || message->GetName().ToString() != ReplyMessage(config_)) return false;
  CefRefPtr<cef_engine::BrowserImpl> impl = cef_engine::FindBrowserById(browser->GetIdentifier());
  // Still true: the reply was this router's, and with the browser gone there is no page to give it
  // to.
  if (!impl) return true;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  const std::string fn = json(reply_name_).dump();
  const int context_id = args->GetInt(0);
  const std::string id = std::to_string(args->GetInt(1));
  const char* ok = args->GetBool(2) ? "true" : "false";
  const std::string code = std::to_string(args->GetInt(4));
  // The answer runs in the context that asked (an execution context of the
  // page, never 0). It can be a document of megabytes (the UI state): it
  // goes as an argument's value, written once, rather than as a string
  // literal inside a script that is then written again.
  std::string arguments = "[{\"value\":" + id + "},{\"value\":" + ok + "},{\"value\":";
  platform::AppendJsonString(arguments, args->GetString(3).ToString());
  // The values follow the parameters id, ok, text, code. Request 7 answered with Success("hi")
  // gives [{"value":7},{"value":true},{"value":"hi"},{"value":0}].
  arguments += "},{\"value\":" + code + "}]";
  // The function is looked up when the call runs, and a context that lacks it ignores the answer.
  impl->CallFunction("function(id, ok, text, code) { const answer = globalThis[" + fn +
                         "]; if (answer) answer(id, ok, text, code); }",
                     context_id, arguments);
  return true;
}
