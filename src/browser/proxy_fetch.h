// The downloads of the proxy manager: subscription bodies and geo-IP answers,
// fetched with the engine's URL request in a given request context, without
// cache, cookies or stored credentials. The body is kept up to
// kMaxProxyFetchBody bytes; a longer one is cut off, reported as truncated,
// and the request is cancelled. Start on the UI thread; the completion runs
// there once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CefRequestContext;

namespace quorl {

inline constexpr size_t kMaxProxyFetchBody = 0xFFFFFF;

struct ProxyFetchResult {
  int status = 0;          // HTTP status of a completed response; 0 for a failure
  std::string body;
  std::string userinfo;    // the "subscription-userinfo" header, any letter case
  bool truncated = false;  // the body passed kMaxProxyFetchBody
};

using ProxyFetchHeaders = std::vector<std::pair<std::string, std::string>>;
using ProxyFetchCompletion = std::function<void(const ProxyFetchResult&)>;
// A GET of `url` with exactly these headers; a null context is the global one.
using ProxyFetchStarter = std::function<void(const std::string& url, const ProxyFetchHeaders& headers,
                                             CefRequestContext* context, ProxyFetchCompletion completion)>;

// The engine's URL request as a ProxyFetchStarter.
void StartProxyFetch(const std::string& url, const ProxyFetchHeaders& headers, CefRequestContext* context,
                     ProxyFetchCompletion completion);

}  // namespace quorl
