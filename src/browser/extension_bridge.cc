// The extension bridge's scheme handler (see extension_bridge.h). Open makes
// the whole decision on the engine's IO thread; a call goes to the UI thread
// as a posted task and comes back through a reply that fills the body and
// continues the request. The body is written before Continue and read only
// after it, so it needs no lock; only the stored dispatcher does.
#include "browser/extension_bridge.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_parser.h"
#include "engine/cef_task.h"

namespace quorl::ext_bridge {
namespace {

constexpr char kExtensionScheme[] = "chrome-extension://";

std::mutex& DispatcherMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

Dispatcher& StoredDispatcher() {  // guarded by DispatcherMutex()
  static Dispatcher* dispatcher = new Dispatcher();
  return *dispatcher;
}

std::atomic<int> replyTimeoutMs{kReplyTimeoutMs};

Dispatcher CopyDispatcher() {
  std::lock_guard<std::mutex> lock(DispatcherMutex());
  return StoredDispatcher();
}

class Handler : public CefResourceHandler {
 public:
  explicit Handler(std::string profileId) : profileId_(std::move(profileId)) {}

  // CefResourceHandler methods:
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirectUrl) override;
  bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped, CefRefPtr<CefResourceSkipCallback> callback) override {
    bytes_skipped = -2;
    return false;
  }
  bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override;
  bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) override {
    bytes_read = -2;
    return false;
  }
  void Cancel() override {}

  // Serialises the reply into the body; the caller continues the request.
  void SetReply(const json& reply) { body_ = JsonDump(reply); }

 private:
  void Refuse(const std::string& error) {
    status_ = 403;
    body_ = JsonDump(json{{"error", error}});
  }

  const std::string profileId_;
  std::string allowedOrigin_;  // written in Open only
  std::string body_;           // written before the response is asked for
  size_t readOffset_ = 0;      // IO thread only
  int status_ = 200;           // written in Open only
  IMPLEMENT_REFCOUNTING(Handler);
};

// The one reply of a call: the first of the dispatcher's reply and the
// time-out wins, any later one is dropped. Any thread.
class ReplyOnce {
 public:
  ReplyOnce(CefRefPtr<Handler> handler, CefRefPtr<CefCallback> callback)
      : handler_(std::move(handler)), callback_(std::move(callback)) {}
  void Send(const json& reply) {
    if (sent_.exchange(true)) return;
    handler_->SetReply(reply);
    callback_->Continue();
  }

 private:
  std::atomic<bool> sent_{false};
  CefRefPtr<Handler> handler_;
  CefRefPtr<CefCallback> callback_;
};

// The byte elements of the post data in order; false when they add up to
// more than kMaxBodyBytes.
bool CollectBody(CefRefPtr<CefRequest> request, std::string* body) {
  CefRefPtr<CefPostData> post = request->GetPostData();
  if (!post) return true;
  CefPostData::ElementVector elements;
  post->GetElements(elements);
  size_t total = 0;
  for (const CefRefPtr<CefPostDataElement>& element : elements) {
    if (!element || element->GetType() != PDE_TYPE_BYTES) continue;
    total += element->GetBytesCount();
    if (total > kMaxBodyBytes) return false;
  }
  body->reserve(total);
  for (const CefRefPtr<CefPostDataElement>& element : elements) {
    if (element && element->GetType() == PDE_TYPE_BYTES) body->append(element->bytes());
  }
  return true;
}

bool Handler::Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) {
  handle_request = true;
  const std::string extensionId = ExtensionIdFromFirstParty(request->GetFirstPartyForCookies().ToString());
  if (!extensionId.empty()) allowedOrigin_ = kExtensionScheme + extensionId;

  std::string method;
  CefURLParts parts;
  if (CefParseURL(request->GetURL(), parts)) {
    method = parts.path.ToString();
    if (!method.empty() && method[0] == '/') method.erase(0, 1);
  }

  const std::string verb = request->GetMethod().ToString();
  if (verb == "OPTIONS") return true;
  if (extensionId.empty() || verb != "POST") {
    Refuse("forbidden");
    return true;
  }
  std::string text;
  if (!CollectBody(request, &text)) {
    LOG(WARNING) << "extension " << extensionId << ": bridge call " << method << " refused, body too large";
    Refuse("too large");
    return true;
  }
  std::optional<json> parsed = ParseJson(text);
  json args = parsed ? std::move(*parsed) : json::object();

  if (!CopyDispatcher()) {
    body_ = JsonDump(json{{"error", "unavailable"}});
    return true;
  }
  handle_request = false;
  auto once = std::make_shared<ReplyOnce>(this, callback);
  // The dispatcher is looked up when the call runs: one removed meanwhile
  // (its browser gone) must not be called after its owner.
  PostUiTask([once, profileId = profileId_, extensionId, method, args = std::move(args)]() mutable {
    Dispatcher dispatcher = CopyDispatcher();
    if (!dispatcher) return once->Send(json{{"error", "unavailable"}});
    PostUiTask([once] { once->Send(json{{"error", "timeout"}}); }, replyTimeoutMs.load());
    dispatcher(profileId, extensionId, method, args, [once](json reply) { once->Send(reply); });
  });
  return true;
}

void Handler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length, CefString& redirectUrl) {
  response->SetStatus(status_);
  response->SetStatusText(status_ == 200 ? "OK" : "Forbidden");
  response->SetMimeType("application/json");
  CefResponse::HeaderMap headers;
  if (!allowedOrigin_.empty()) headers.emplace("Access-Control-Allow-Origin", allowedOrigin_);
  headers.emplace("Access-Control-Allow-Methods", "POST");
  headers.emplace("Access-Control-Allow-Headers", "content-type");
  headers.emplace("Cache-Control", "no-store");
  response->SetHeaderMap(headers);
  response_length = static_cast<int64_t>(body_.size());
}

bool Handler::Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) {
  const size_t remaining = body_.size() - readOffset_;
  if (remaining == 0 || bytes_to_read <= 0) {
    bytes_read = 0;
    return false;
  }
  const size_t count = std::min(remaining, static_cast<size_t>(bytes_to_read));
  std::memcpy(data_out, body_.data() + readOffset_, count);
  readOffset_ += count;
  bytes_read = static_cast<int>(count);
  return true;
}

class HandlerFactory : public CefSchemeHandlerFactory {
 public:
  explicit HandlerFactory(std::string profileId) : profileId_(std::move(profileId)) {}
  // CefSchemeHandlerFactory methods:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override {
    return new Handler(profileId_);
  }

 private:
  const std::string profileId_;
  IMPLEMENT_REFCOUNTING(HandlerFactory);
};

}  // namespace

void SetDispatcher(Dispatcher dispatcher) {
  Dispatcher old;
  {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    old = std::move(StoredDispatcher());
    StoredDispatcher() = std::move(dispatcher);
  }
  // `old` is destroyed outside the lock: its captures may be anything.
}

CefRefPtr<CefSchemeHandlerFactory> MakeHandlerFactory(const std::string& profileId) {
  return new HandlerFactory(profileId);
}

std::string ExtensionIdFromFirstParty(const std::string& firstParty) {
  const size_t prefix = std::strlen(kExtensionScheme);
  if (firstParty.compare(0, prefix, kExtensionScheme) != 0) return "";
  std::string id = firstParty.substr(prefix);
  if (!id.empty() && id.back() == '/') id.pop_back();
  if (id.size() != 32) return "";
  for (char c : id) {
    if (c < 'a' || c > 'p') return "";
  }
  return id;
}

void SetReplyTimeoutForTesting(int milliseconds) { replyTimeoutMs = milliseconds; }

}  // namespace quorl::ext_bridge
