#include "browser/default_browser_check.h"

#include "browser/shell_util.h"
#include "browser/task_util.h"

namespace quorl {
namespace {

// A kept answer is reused this long: opening Settings again and again costs
// no question, and a default changed outside the program shows within a
// minute.
constexpr int64_t kAnswerGoodNs = 60 * 1000000000LL;

}  // namespace

DefaultBrowserCheck::DefaultBrowserCheck(Question question)
    : question_(question ? std::move(question) : Question(IsDefaultBrowser)) {}

std::optional<bool> DefaultBrowserCheck::Kept() const {
  CEF_REQUIRE_UI_THREAD();
  if (answer_ && MonotonicNowNs() - answered_at_ns_ < kAnswerGoodNs) return answer_;
  return std::nullopt;
}

void DefaultBrowserCheck::Get(std::function<void(bool is_default)> reply) {
  CEF_REQUIRE_UI_THREAD();
  if (const std::optional<bool> kept = Kept()) {
    // Later, as every answer: a caller never runs inside its own request.
    PostUiTask([weak = weak_factory_.GetWeakPtr(), reply = std::move(reply), answer = *kept] {
      if (weak.get()) reply(answer);
    });
    return;
  }
  waiting_.push_back(std::move(reply));
  if (asking_) return;
  asking_ = true;
  PostTask(TID_FILE_USER_BLOCKING, [question = question_, weak = weak_factory_.GetWeakPtr(), generation = generation_] {
    const bool is_default = question();
    PostUiTask([weak, generation, is_default] {
      if (DefaultBrowserCheck* self = weak.get()) self->OnAnswer(generation, is_default);
    });
  });
}

void DefaultBrowserCheck::Forget() {
  CEF_REQUIRE_UI_THREAD();
  answer_.reset();
  ++generation_;
}

void DefaultBrowserCheck::OnAnswer(uint64_t generation, bool is_default) {
  asking_ = false;
  if (generation == generation_) {
    answer_ = is_default;
    answered_at_ns_ = MonotonicNowNs();
  }
  std::vector<std::function<void(bool)>> waiting;
  waiting.swap(waiting_);
  for (auto& reply : waiting) reply(is_default);
}

}  // namespace quorl
