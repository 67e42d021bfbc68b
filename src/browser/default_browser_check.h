// DefaultBrowserCheck: whether this program is the desktop's default
// browser, as the settings sheet shows it. The question (xdg-settings, a
// shell script that starts a dozen programs) costs about a second of CPU;
// asked at every Settings open, it ran beside the open and on a busy machine
// made the sheet's first picture come several times later. So an answer is
// kept and reused for a minute; after that, or once the person asked to
// change the default browser (the answer is then likely to change), the
// next request asks again.
//
// Owned by the controller; UI thread. The question runs on a file thread,
// one at a time, and every request made meanwhile gets its answer; replies
// never come after the check is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/weak_ptr.h"

namespace quorl {

class DefaultBrowserCheck {
 public:
  // The question; runs on a file thread. Without one, xdg-settings is asked
  // (IsDefaultBrowser).
  using Question = std::function<bool()>;
  explicit DefaultBrowserCheck(Question question = nullptr);

  // `reply` gets the answer, always later on the UI thread and once (the
  // kept one while it is still good), never after the check is gone.
  void Get(std::function<void(bool is_default)> reply);
  // The kept answer is no longer trusted: the next Get asks again.
  void Forget();
  // The kept answer while it is still good, else nothing: the UI state
  // carries it, so the settings sheet draws it in the same frame as the
  // rest of the open instead of a frame later (a whole new picture of the
  // sheet, and the row's button moving).
  std::optional<bool> Kept() const;

 private:
  void OnAnswer(uint64_t generation, bool is_default);

  Question question_;
  std::optional<bool> answer_;
  int64_t answered_at_ns_ = 0;
  bool asking_ = false;
  // Moves on with every Forget: an answer to a question asked before is
  // given to the requests that waited for it, but not kept.
  uint64_t generation_ = 0;
  std::vector<std::function<void(bool)>> waiting_;
  platform::WeakPtrFactory<DefaultBrowserCheck> weak_factory_{this};  // last
};

}  // namespace quorl
