/*
 * Pairs link requests with created pages by comparing addresses. A request must be announced
 * through Expect before its page is created, or the page is not remembered and Take finds nothing.
 */
#include "engine/new_tab_links.h"

#include <algorithm>

namespace cef_engine {

void NewTabLinks::Expect(const Request& request, int64_t now_ns) {
  waiting_.push_back({request, now_ns + kWaitNs});
  // A seventeenth request pushes out the oldest.
  if (waiting_.size() > kMaxWaiting) waiting_.erase(waiting_.begin());
}

void NewTabLinks::OnPageCreated(const std::string& target_id, const std::string& wire_url) {
  if (!waiting_.empty() && !target_id.empty()) created_urls_[target_id] = wire_url;
}

void NewTabLinks::OnPageGone(const std::string& target_id) { created_urls_.erase(target_id); }

std::optional<NewTabLinks::Request> NewTabLinks::Take(const std::string& target_id, int64_t now_ns) {
  auto created = created_urls_.find(target_id);
  if (created == created_urls_.end()) return std::nullopt;
  const std::string url = created->second;
  // Forgotten whether or not a request matches, so a second Take for the same target returns none.
  created_urls_.erase(created);
  std::erase_if(waiting_, [now_ns](const Waiting& each) { return each.expires_ns <= now_ns; });
  // Requests are appended in order, so the first match is the oldest one for this address.
  auto match = std::find_if(waiting_.begin(), waiting_.end(),
                            [&](const Waiting& each) { return each.request.wire_url == url; });
  if (match == waiting_.end()) return std::nullopt;
  Request taken = match->request;
  waiting_.erase(match);
  // Nothing waits: pages created from now on are not remembered, nor are
  // those created meanwhile for no link.
  if (waiting_.empty()) created_urls_.clear();
  return taken;
}

}  // namespace cef_engine
