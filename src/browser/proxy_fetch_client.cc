#include "browser/proxy_fetch.h"

#include "browser/task_util.h"
#include "engine/cef_log.h"

namespace quorl {

// URL requests are not part of the engine layer yet: every fetch fails, as a
// network failure would.
void StartProxyFetch(const std::string& url, const ProxyFetchHeaders& headers, CefRequestContext* context,
                     ProxyFetchCompletion completion) {
  LOG(WARNING) << "URL requests are not available; download failed";
  PostUiTask([completion = std::move(completion)] { completion(ProxyFetchResult{}); });
}

}  // namespace quorl
