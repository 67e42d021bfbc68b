// Which of a page's requests Fetch watches, kept in step with the document
// the page shows. Once Fetch runs on a page, Chromium routes every one of
// its requests through the interception, paused or not, so a plain web page
// runs without it; it is turned on before a navigation that needs it (a
// page the engine serves, a client that decides navigations, a proxy that
// may ask for credentials), and looked at again when a document commits
// and when the context's proxy changes.
#include "engine/browser_impl.h"
#include "engine/cef_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/request_interceptor.h"
#include "engine/scheme_mapping.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

}  // namespace

void BrowserImpl::UpdateRequestWatch() {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<FrameImpl> main = FindFrame(target_id_);
  const std::string url = main ? main->GetURL().ToString() : std::string();
  WatchRequestsFor(url.empty() ? initial_url_ : url, nullptr);
}

void BrowserImpl::WatchRequestsFor(const std::string& document_url, std::function<void()> then) {
  if (session_id_.empty() || state_ == LifeState::kClosed || !host_->connection()) {
    if (then) then();
    return;
  }
  const PageWatch watch =
      RequestInterceptor::WatchFor(client_.get(), context_.get(), document_url, host_->proxy_may_challenge());
  if (watch.fetch == fetch_on_ && (!watch.fetch || watch.patterns == fetch_patterns_)) {
    // Nothing changes; a navigation still waits for an enable on its way.
    if (then && page_setup_in_flight_ > 0) {
      navigation_waiters_.push_back(std::move(then));
    } else if (then) {
      then();
    }
    return;
  }
  fetch_on_ = watch.fetch;
  fetch_patterns_ = watch.patterns;
  if (!watch.fetch) {
    SendToPage(dt::kFetchDisable, json::object());
    if (then) then();
    return;
  }
  // The navigation goes once Chromium intercepts: its own request must
  // already be paused.
  ++page_setup_in_flight_;
  if (then) navigation_waiters_.push_back(std::move(then));
  SendToPage(dt::kFetchEnable, {{"patterns", fetch_patterns_}, {"handleAuthRequests", true}},
             WhileOpen([](BrowserImpl* self, bool, const json&) { self->OnPageSetupAnswered(); }));
}

void BrowserImpl::OnPageSetupAnswered() {
  if (--page_setup_in_flight_ > 0) return;
  std::vector<std::function<void()>> waiters;
  waiters.swap(navigation_waiters_);
  for (auto& waiter : waiters) waiter();
}

PageWatch BrowserImpl::ChildWatch(const std::string& child_url) const {
  if (fetch_on_) return PageWatch{true, fetch_patterns_};
  return RequestInterceptor::WatchFor(client_.get(), context_.get(), FromWireUrl(child_url),
                                      host_->proxy_may_challenge());
}

}  // namespace cef_engine
