// The kept default-browser answer: one question for the requests that come
// while it is out, a kept answer reused (and shown) for a minute and given
// later like any answer, asked again after it
// or after a Forget, and an answer to a question asked before a Forget not
// kept.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "browser/default_browser_check.h"
#include "support/engine_loop.h"
#include "support/manual_clock.h"

namespace quorl {
namespace {

class DefaultBrowserCheckTest : public ::testing::Test {
 protected:
  // Asks and returns the answer if it came once the file thread drained.
  std::optional<bool> Ask(DefaultBrowserCheck& check) {
    std::optional<bool> answer;
    check.Get([&answer](bool is_default) { answer = is_default; });
    EXPECT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING));
    return answer;
  }

  test_support::EngineThreads threads_;
  std::atomic<int> questions_{0};
  std::atomic<bool> is_default_{false};
};

TEST_F(DefaultBrowserCheckTest, AnAnswerIsKeptForAMinute) {
  test_support::ManualClock clock;
  DefaultBrowserCheck check([this] {
    ++questions_;
    return is_default_.load();
  });
  EXPECT_FALSE(check.Kept().has_value());
  // Two requests before the answer share one question.
  std::optional<bool> first;
  check.Get([&first](bool is_default) { first = is_default; });
  std::optional<bool> second = Ask(check);
  EXPECT_EQ(first, false);
  EXPECT_EQ(second, false);
  EXPECT_EQ(questions_, 1);

  // The desktop's answer changes; within the minute the kept one is given,
  // without a question, and later like every answer (never inside Get).
  is_default_ = true;
  clock.Advance(59 * 1000);
  std::optional<bool> kept;
  check.Get([&kept](bool is_default) { kept = is_default; });
  EXPECT_FALSE(kept.has_value());
  ASSERT_TRUE(test_support::RunUiUntil([&] { return kept.has_value(); }));
  EXPECT_EQ(kept, false);
  EXPECT_EQ(check.Kept(), false);
  EXPECT_EQ(questions_, 1);

  clock.Advance(1000);
  EXPECT_FALSE(check.Kept().has_value());
  EXPECT_EQ(Ask(check), true);
  EXPECT_EQ(questions_, 2);
}

TEST_F(DefaultBrowserCheckTest, ForgetAsksAgainAndKeepsNoAnswerAskedBefore) {
  DefaultBrowserCheck check([this] {
    ++questions_;
    return is_default_.load();
  });
  EXPECT_EQ(Ask(check), false);
  is_default_ = true;
  check.Forget();
  EXPECT_EQ(Ask(check), true);
  EXPECT_EQ(questions_, 2);

  // Forgotten while the question is out: the waiting request gets that
  // answer, the next one asks again.
  check.Forget();
  std::optional<bool> waited;
  check.Get([&waited](bool is_default) { waited = is_default; });
  check.Forget();
  is_default_ = false;
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING));
  EXPECT_TRUE(waited.has_value());
  EXPECT_EQ(Ask(check), false);
  EXPECT_EQ(questions_, 4);
}

}  // namespace
}  // namespace quorl
