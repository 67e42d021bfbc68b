// NewTabLinks: the links a context's pages asked to open in a new tab or
// window (a middle click, Ctrl+click) and the pages Chromium opens for them.
// Chromium reports the request on the opener's page
// (Page.frameRequestedNavigation with a disposition), then creates a page
// with no opener whose first address is the link's (Target.targetCreated),
// then attaches it. The attached page is matched to the oldest request for
// its address, so the context host can hand it to its opener as a popup.
//
// UI thread; pure bookkeeping, no DevTools traffic.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cef_engine {

class NewTabLinks {
 public:
  struct Request {
    std::string opener_target;
    std::string wire_url;
    int disposition = 0;
  };

  // A request made at `now_ns` (steady clock); it waits kWaitNs at most.
  void Expect(const Request& request, int64_t now_ns);
  // A page target was created with no opener, at `wire_url`. Remembered only
  // while a request waits.
  void OnPageCreated(const std::string& target_id, const std::string& wire_url);
  void OnPageGone(const std::string& target_id);
  // The request the attached page `target_id` was created for, taken out;
  // none when it is no such page.
  std::optional<Request> Take(const std::string& target_id, int64_t now_ns);

  static constexpr int64_t kWaitNs = 30'000'000'000;
  static constexpr size_t kMaxWaiting = 16;

 private:
  struct Waiting {
    Request request;
    int64_t expires_ns = 0;
  };
  std::vector<Waiting> waiting_;                    // oldest first
  std::map<std::string, std::string> created_urls_;  // target id -> first address
};

}  // namespace cef_engine
