/*
 * Runs HTTP requests for a client and reports back on the engine thread that created them, its
 * owner thread. Create checks the request and either starts a transfer or posts a failure. The
 * network side reports to a RequestEvents observer, which posts each report to the URLRequestImpl
 * on the owner thread, where the response is filled and the client called. Credentials questions
 * are the exception: they reach the client on TID_IO. Request state has no lock and relies on
 * staying on the owner thread.
 */
#include "engine/cef_urlrequest.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/cef_app.h"
#include "engine/cef_log.h"
#include "engine/cef_parser.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/proxy_preference.h"
#include "engine/url_transfer.h"
#include "platform/strings.h"

namespace {

using cef_engine::AuthChallenge;
using cef_engine::AuthCredentials;
using cef_engine::FlowControl;
using cef_engine::HttpResponseHead;
using cef_engine::UrlTransferRequest;

// Tries each id in turn; empty when the caller is not an engine thread.
std::optional<CefThreadId> CurrentEngineThread() {
  for (int id = TID_UI; id <= TID_RENDERER; ++id) {
    if (CefCurrentlyOn(static_cast<CefThreadId>(id))) return static_cast<CefThreadId>(id);
  }
  return std::nullopt;
}

// RFC 9110 token characters: methods and header names.
bool IsToken(const std::string& text) {
  // For example "X-Id" passes, while "X Id", "X:Id" and an empty text do not.
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

// A value with CR, LF or NUL could smuggle further header lines.
bool IsHeaderValue(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

using platform::ToLowerAscii;
using platform::TrimBlanks;

// A request completes once, through Cancel or OnComplete, whichever runs first on the owner
// thread. completed_ records that, and reports still queued behind it no longer reach the client.
class URLRequestImpl : public CefURLRequest {
 public:
  URLRequestImpl(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client, CefThreadId thread)
      : request_(request), client_(client), thread_(thread), response_(CefResponse::Create()) {}

  // CefURLRequest methods:
  CefRefPtr<CefRequest> GetRequest() override { return request_; }
  CefRefPtr<CefURLRequestClient> GetClient() override { return client_; }
  // Read without a lock, like the error and the response, so call these on the owner thread.
  cef_urlrequest_status_t GetRequestStatus() override { return status_; }
  cef_errorcode_t GetRequestError() override { return error_; }
  CefRefPtr<CefResponse> GetResponse() override { return response_; }
  bool ResponseWasCached() override { return false; }

  void Cancel() override {
    if (!CefCurrentlyOn(thread_)) {
      // The reference keeps the request alive until the posted call has run.
      CefRefPtr<URLRequestImpl> self(this);
      cef_engine::PostFunction(thread_, [self] { self->Cancel(); });
      return;
    }
    if (completed_) return;
    completed_ = true;
    status_ = UR_CANCELED;
    error_ = ERR_ABORTED;
    response_->SetError(ERR_ABORTED);
    // The id is 0 when the request failed before a transfer was started, so there is nothing to
    // stop.
    if (transfer_id_) cef_engine::CancelUrlTransfer(transfer_id_);
    CefRefPtr<URLRequestImpl> self(this);
    // Posted, not called directly, so the client is not entered from inside its own Cancel call.
    // Status and error are already set by then.
    cef_engine::PostFunction(thread_, [self] { self->client_->OnRequestComplete(self); });
  }

  CefThreadId thread() const { return thread_; }
  FlowControl& flow() { return flow_; }

  // Owner thread: starts the network side, or fails without it.
  void Start(UrlTransferRequest job, std::shared_ptr<cef_engine::UrlTransferObserver> observer) {
    status_ = UR_IO_PENDING;
    // Reports are posted to this same thread, so none can run before the id is stored.
    transfer_id_ = cef_engine::StartUrlTransfer(std::move(job), std::move(observer));
  }

  // Posts the failure so that Create returns the request before the client hears of it. If Cancel
  // runs first, the posted OnComplete finds the request completed and does nothing.
  void FailSoon(cef_errorcode_t error) {
    status_ = UR_IO_PENDING;
    CefRefPtr<URLRequestImpl> self(this);
    cef_engine::PostFunction(thread_, [self, error] { self->OnComplete(error); });
  }

  // Reports of the network side, each run on the owner thread.
  void OnHead(const HttpResponseHead& head) {
    if (completed_) return;
    response_->SetStatus(head.status);
    response_->SetStatusText(head.status_text);
    response_->SetURL(head.url);
    CefResponse::HeaderMap headers;
    std::string content_type;
    for (const auto& [name, value] : head.headers) {
      headers.emplace(name, value);
      // The first non-empty content type decides the MIME type and charset; the header map keeps
      // repeated headers.
      if (content_type.empty() && ToLowerAscii(name) == "content-type") content_type = value;
    }
    response_->SetHeaderMap(headers);
    const size_t semicolon = content_type.find(';');
    // With no semicolon the count is npos and the whole value is used. For Text/HTML;
    // Charset="UTF-8" this stores text/html, and the steps below store utf-8.
    response_->SetMimeType(ToLowerAscii(TrimBlanks(content_type.substr(0, semicolon))));
    if (semicolon != std::string::npos) {
      const std::string params = ToLowerAscii(content_type.substr(semicolon + 1));
      if (const size_t at = params.find("charset="); at != std::string::npos) {
        // 8 is the length of "charset=". When no semicolon follows, the count comes out far larger
        // than the text and substr stops at its end.
        std::string charset(TrimBlanks(params.substr(at + 8, params.find(';', at) - at - 8)));
        charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
        response_->SetCharset(charset);
      }
    }
  }

  void OnData(const std::string& bytes) {
    if (!completed_) client_->OnDownloadData(this, bytes.data(), bytes.size());
    // Done after completion too, so bytes that were already on their way are still accounted for.
    // While the request is open, it follows the client's callback, so a chunk counts as consumed
    // only once the client has had it.
    cef_engine::ConsumeUrlTransferBytes(transfer_id_, flow_, static_cast<int64_t>(bytes.size()));
  }

  void OnUploadProgress(int64_t current, int64_t total) {
    if (!completed_) client_->OnUploadProgress(this, current, total);
  }

  void OnDownloadProgress(int64_t current, int64_t total) {
    if (!completed_) client_->OnDownloadProgress(this, current, total);
  }

  void OnComplete(int error) {
    if (completed_) return;
    // Set before the client is called, so a Cancel from inside OnRequestComplete does nothing and
    // no second completion follows.
    completed_ = true;
    error_ = static_cast<cef_errorcode_t>(error);
    status_ = error == ERR_NONE ? UR_SUCCESS : error == ERR_ABORTED ? UR_CANCELED : UR_FAILED;
    response_->SetError(error_);
    client_->OnRequestComplete(this);
  }

 private:
  const CefRefPtr<CefRequest> request_;
  const CefRefPtr<CefURLRequestClient> client_;
  const CefThreadId thread_;
  FlowControl flow_;  // shared with the network thread

  // Owner thread only.
  const CefRefPtr<CefResponse> response_;
  cef_urlrequest_status_t status_ = UR_UNKNOWN;
  cef_errorcode_t error_ = ERR_NONE;
  bool completed_ = false;
  uint64_t transfer_id_ = 0;
  IMPLEMENT_REFCOUNTING(URLRequestImpl);
};

// The answer to one credentials question; the first call counts, and a
// callback dropped unanswered declines.
class AuthCallbackImpl : public CefAuthCallback {
 public:
  explicit AuthCallbackImpl(uint64_t transfer_id) : transfer_id_(transfer_id) {}
  ~AuthCallbackImpl() override { Cancel(); }

  void Continue(const CefString& username, const CefString& password) override {
    // The exchange lets exactly one of Continue, Cancel and the destructor send the answer, even
    // when they run on different threads.
    if (answered_.exchange(true)) return;
    cef_engine::AnswerUrlTransferAuth(transfer_id_, AuthCredentials{username.ToString(), password.ToString()});
  }
  void Cancel() override {
    if (answered_.exchange(true)) return;
    // An empty optional declines, which is distinct from answering with an empty name and
    // password.
    cef_engine::AnswerUrlTransferAuth(transfer_id_, std::nullopt);
  }

 private:
  const uint64_t transfer_id_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

// Carries the network thread's reports to the request's own thread. Holds
// the request until completion; its last reference is always let go on the
// request's thread (the client may hold thread-bound things).
class RequestEvents : public cef_engine::UrlTransferObserver {
 public:
  // The thread is copied because OnComplete gives up request_, and posting still needs the target.
  explicit RequestEvents(CefRefPtr<URLRequestImpl> request) : request_(request), thread_(request->thread()) {}
  ~RequestEvents() override {
    if (request_) cef_engine::PostFunction(thread_, [last = request_] {});
  }

  bool OnResponseHead(const HttpResponseHead& head) override {
    // The posted function captures its own reference, not this observer, which may be gone when it
    // runs. The other reports do the same.
    CefRefPtr<URLRequestImpl> request = request_;
    return cef_engine::PostFunction(thread_, [request, head] { request->OnHead(head); });
  }
  bool OnData(std::string bytes) override {
    CefRefPtr<URLRequestImpl> request = request_;
    // Shared, so that copying the posted function does not copy the bytes.
    auto shared = std::make_shared<std::string>(std::move(bytes));
    return cef_engine::PostFunction(thread_, [request, shared] { request->OnData(*shared); });
  }
  bool OnUploadProgress(int64_t current, int64_t total) override {
    CefRefPtr<URLRequestImpl> request = request_;
    return cef_engine::PostFunction(thread_, [request, current, total] { request->OnUploadProgress(current, total); });
  }
  bool OnDownloadProgress(int64_t current, int64_t total) override {
    CefRefPtr<URLRequestImpl> request = request_;
    return cef_engine::PostFunction(thread_, [request, current, total] { request->OnDownloadProgress(current, total); });
  }
  bool OnAuthRequired(uint64_t transfer_id, const AuthChallenge& challenge) override {
    CefRefPtr<CefURLRequestClient> client = request_->GetClient();
    // Captures the client, not the request. request_ is read just above, so this report has to
    // come before OnComplete.
    return cef_engine::PostFunction(TID_IO, [client, transfer_id, challenge] {
      CefRefPtr<AuthCallbackImpl> callback = new AuthCallbackImpl(transfer_id);
      if (!client->GetAuthCredentials(challenge.is_proxy, challenge.host, challenge.port, challenge.realm,
                                      challenge.scheme, callback.get())) {
        // False from the client declines at once. After true, the client answers through the
        // callback, and letting go of it unanswered declines as well.
        callback->Cancel();
      }
    });
  }
  void OnComplete(int error) override {
    // Empties request_, so the observer stops holding the request and flow() switches to
    // spent_flow_.
    CefRefPtr<URLRequestImpl> request = std::move(request_);
    cef_engine::PostFunction(thread_, [request, error] { request->OnComplete(error); });
  }
  FlowControl& flow() override { return request_ ? request_->flow() : spent_flow_; }

 private:
  CefRefPtr<URLRequestImpl> request_;
  const CefThreadId thread_;
  FlowControl spent_flow_;  // after completion nothing reads it
};

void StopTransfersAtShutdown() {
  static std::once_flag once;
  // One hook serves the whole process, however many requests are created.
  std::call_once(once, [] {
    cef_engine::LifecycleHook hook;
    hook.on_shutdown = [] { cef_engine::StopUrlTransfers(); };
    cef_engine::AddLifecycleHook(std::move(hook));
  });
}

}  // namespace

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                               CefRequestContext* request_context) {
  // The creating thread becomes the owner thread. Misuse, meaning a foreign thread or a null
  // argument, returns null; a request that cannot be carried out still returns an object and fails
  // through OnRequestComplete.
  const std::optional<CefThreadId> thread = CurrentEngineThread();
  if (!thread) {
    LOG(ERROR) << "CefURLRequest::Create called outside the engine threads";
    return nullptr;
  }
  if (!request || !client) {
    LOG(ERROR) << "CefURLRequest::Create needs a request and a client";
    return nullptr;
  }
  StopTransfersAtShutdown();
  CefRefPtr<URLRequestImpl> impl = new URLRequestImpl(request, client, *thread);

  UrlTransferRequest job;
  CefURLParts parts;
  // Checks run in a fixed order, URL, scheme, method and headers, then cache flag, and the first
  // failure decides the error the client sees.
  if (!CefParseURL(request->GetURL(), parts)) {
    impl->FailSoon(ERR_INVALID_URL);
    return impl.get();
  }
  const std::string scheme = parts.scheme.ToString();
  if (scheme != "http" && scheme != "https") {
    impl->FailSoon(ERR_UNKNOWN_URL_SCHEME);
    return impl.get();
  }
  job.url = parts.canonical.ToString();
  job.method = request->GetMethod().ToString();
  bool valid = IsToken(job.method);
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  for (const auto& [name, value] : headers) {
    // One bad header spoils the whole request: valid stays false from there on, and the job
    // collected so far is dropped without being sent.
    valid = valid && IsToken(name.ToString()) && IsHeaderValue(value.ToString());
    job.headers.emplace_back(name.ToString(), value.ToString());
  }
  if (!valid) {
    LOG(WARNING) << "URL request refused: a method or header that is not valid HTTP";
    impl->FailSoon(ERR_INVALID_ARGUMENT);
    return impl.get();
  }
  if (CefRefPtr<CefPostData> post_data = request->GetPostData()) {
    // Kept apart from the bytes, so empty post data still counts as a body.
    job.has_body = true;
    job.body = post_data->Flatten();
  }
  job.flags = request->GetFlags();
  if (job.flags & UR_FLAG_ONLY_FROM_CACHE) {
    impl->FailSoon(ERR_CACHE_MISS);  // this layer keeps no HTTP cache
    return impl.get();
  }
  job.proxy = cef_engine::ProxyPreferenceForContext(request_context);
  // The observer's reference keeps the request alive while the transfer runs, even if the caller
  // drops the returned pointer.
  impl->Start(std::move(job), std::make_shared<RequestEvents>(impl));
  return impl.get();
}
