// ProxyFetchClient: the URL request client of the proxy manager's downloads.
#include "browser/proxy_fetch.h"

#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_request.h"
#include "engine/cef_response.h"
#include "engine/cef_urlrequest.h"

namespace quorl {
namespace {

// Collects one download in memory and hands it over as a ProxyFetchResult. StartProxyFetch builds
// the GET and gives it to the engine with this client; OnDownloadData then appends each chunk to
// body_, and OnRequestComplete gathers status, header and body and calls the completion. A body
// over the limit sets truncated_, which both callbacks read, and ends the request early. When the
// request cannot be created, StartProxyFetch itself answers with an empty result before it
// returns.
class ProxyFetchClient : public CefURLRequestClient {
 public:
  explicit ProxyFetchClient(ProxyFetchCompletion completion) : completion_(std::move(completion)) {}

  // CefURLRequestClient methods:
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    ProxyFetchResult result;
    CefRefPtr<CefResponse> response = request->GetResponse();
    // A cancelled request can still carry a response, so the status is copied on success alone: a
    // 200 cancelled for its size reports 0.
    if (request->GetRequestStatus() == UR_SUCCESS && response) result.status = response->GetStatus();
    if (response) {
      CefResponse::HeaderMap headers;
      response->GetHeaderMap(headers);
      for (const auto& [name, value] : headers) {
        if (ToLowerAscii(name.ToString()) == "subscription-userinfo") {
          result.userinfo = value.ToString();
          break;
        }
      }
    }
    result.body = std::move(body_);
    result.truncated = truncated_;
    if (!completion_) return;
    ProxyFetchCompletion completion = std::move(completion_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; the check
    // above then stops a second call.
    completion_ = nullptr;
    completion(result);
  }
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override {
    if (truncated_) return;
    // Tested before appending, so body_ never grows past the limit; exactly 0xFFFFFF bytes still
    // pass.
    if (body_.size() + length > kMaxProxyFetchBody) {
      // A body cut short is no body: the caller is told, and the rest is not fetched.
      truncated_ = true;
      body_.clear();
      request->Cancel();
      return;
    }
    body_.append(static_cast<const char*>(data), length);
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                          CefRefPtr<CefAuthCallback>) override {
    return false;
  }

 private:
  ProxyFetchCompletion completion_;
  std::string body_;
  bool truncated_ = false;
  IMPLEMENT_REFCOUNTING(ProxyFetchClient);
};

}  // namespace

void StartProxyFetch(const std::string& url, const ProxyFetchHeaders& headers, CefRequestContext* context,
                     ProxyFetchCompletion completion) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  if (!url.empty()) request->SetURL(url);
  request->SetMethod("GET");
  CefRequest::HeaderMap map;
  for (const auto& [name, value] : headers) map.emplace(name, value);
  request->SetHeaderMap(map);
  request->SetFlags(UR_FLAG_SKIP_CACHE | UR_FLAG_DISABLE_CACHE);
  // The client gets a copy, because the failure branch below still needs the completion.
  CefRefPtr<ProxyFetchClient> client = new ProxyFetchClient(completion);
  if (!CefURLRequest::Create(request, client.get(), context)) {
    LOG(WARNING) << "proxy download could not start";
    completion(ProxyFetchResult{});
  }
}

}  // namespace quorl
