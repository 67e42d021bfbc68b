// The message router: a page calls a query function, the browser side's
// handlers answer. CefMessageRouterBrowserSide lives with the application's
// clients (UI thread); CefMessageRouterRendererSide is the page side, driven
// by the render-process handler's OnContextCreated / OnContextReleased /
// OnProcessMessageReceived.
//
// Page form: id = window.<js_query_function>({request: "text", persistent:
// false, onSuccess: function(response) {}, onFailure: function(code, message)
// {}}); window.<js_cancel_function>(id).
//
// How the page side works here: the first time OnContextCreated reaches the
// page side for a browser, the functions are installed in that context and
// registered for every later document of the browser, so they exist before a
// page's own scripts run; the page that was showing is reloaded once so it
// starts with them too. A render-process handler that knows a browser's pages
// will use the router says so from its OnBrowserCreated (this layer's own
// addition): the functions are then registered before the browser's first
// document, which loads once, with them. Queries are accepted only from
// contexts that OnContextCreated reached; from any other frame of that
// browser the query fails at once (code -1).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_process_message.h"
#include "engine/cef_v8.h"

struct CefMessageRouterConfig {
  CefString js_query_function = "cefQuery";
  CefString js_cancel_function = "cefQueryCancel";
  size_t message_size_threshold = 16000;
};

class CefBinaryBuffer : public virtual CefBaseRefCounted {
 public:
  virtual const void* GetData() const = 0;
  virtual size_t GetSize() const = 0;
};

class CefMessageRouterBrowserSide : public CefBaseRefCounted {
 public:
  // Answers one query; any thread, first answer wins. A non-persistent query
  // ends with its answer; a persistent one may succeed many times until it
  // fails or is cancelled. Answers after the query ended are dropped.
  class Callback : public CefBaseRefCounted {
   public:
    virtual void Success(const CefString& response) = 0;
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  class Handler {
   public:
    using Callback = CefMessageRouterBrowserSide::Callback;
    virtual ~Handler() = default;
    // true when this handler takes the query.
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                         CefRefPtr<const CefBinaryBuffer> request, bool persistent, CefRefPtr<Callback> callback) {
      return false;
    }
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                         const CefString& request, bool persistent, CefRefPtr<Callback> callback) {
      return false;
    }
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id) {}
  };

  static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

  // The router does not own handlers. false for null or an existing handler.
  bool AddHandler(Handler* handler, bool first);
  // Cancels the handler's pending queries. false when unknown.
  bool RemoveHandler(Handler* handler);
  // Null browser: all browsers; null handler: all handlers.
  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler);
  int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler);
  void OnBeforeClose(CefRefPtr<CefBrowser> browser);
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser);
  // A main-frame navigation cancels every query of the browser; a sub-frame
  // navigation those of that frame.
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message);

  // Engine side: one answer for a query, from its callback.
  void Answer(int64_t query_id, bool success, const std::string& response, int error_code);

 private:
  struct Query {
    int browser_id = 0;
    CefRefPtr<CefFrame> frame;
    int context_id = 0;
    int request_id = 0;
    bool persistent = false;
    Handler* handler = nullptr;
  };
  void Cancel(const std::vector<int64_t>& ids, bool notify);
  std::vector<int64_t> Matching(int browser_id, const std::string& frame_id, Handler* handler) const;

  CefMessageRouterConfig config_;
  std::vector<Handler*> handlers_;
  std::map<int64_t, Query> queries_;
  int64_t next_query_id_ = 0;
  IMPLEMENT_REFCOUNTING(CefMessageRouterBrowserSide);
};

class CefMessageRouterRendererSide : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

  int GetContextCount(CefRefPtr<CefBrowser> browser);
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser);
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message);

 private:
  void OnPageCall(int browser_id, int context_id, const std::string& payload);
  std::string InstallerScript() const;

  CefMessageRouterConfig config_;
  std::string binding_name_;
  std::string reply_name_;
  std::map<int, std::set<int>> routed_;  // browser id -> context ids
  std::set<int> reloaded_;               // browsers reloaded to get the functions
  IMPLEMENT_REFCOUNTING(CefMessageRouterRendererSide);
};
