/*
 * Keeps a self-renewing chain of UI tasks: PostTick waits out the tick delay, Tick asks for a
 * check and then posts a task that calls PostTick again after the pause. The steps share one
 * constant Ticker, which the pending task keeps alive.
 */
#include "browser/update_schedule.h"

#include <memory>
#include <utility>

#include "browser/task_util.h"
#include "browser/update_manager.h"

namespace quorl {
namespace {

struct Ticker {
  std::function<UpdateManager*()> manager;
  std::function<bool()> autoCheck;
  int64_t tickDelayMs;
  int64_t pauseMs;
};

void PostTick(std::shared_ptr<const Ticker> ticker);

void Tick(std::shared_ptr<const Ticker> ticker) {
  UpdateManager* manager = ticker->manager();
  if (!manager) return;
  if (ticker->autoCheck()) manager->CheckIfDue();
  PostUiTask(
      [ticker] {
        if (ticker->manager()) PostTick(ticker);
      },
      ticker->pauseMs);
}

void PostTick(std::shared_ptr<const Ticker> ticker) {
  // Read before the call, because the capture below moves `ticker` away and arguments have no
  // fixed order.
  const int64_t delay = ticker->tickDelayMs;
  PostUiTask([ticker = std::move(ticker)] { Tick(ticker); }, delay);
}

}  // namespace

void ScheduleUpdateTicks(std::function<UpdateManager*()> manager, std::function<bool()> autoCheck,
                         int64_t firstDelayMs, int64_t pauseMs) {
  PostTick(std::make_shared<const Ticker>(Ticker{std::move(manager), std::move(autoCheck), firstDelayMs, pauseMs}));
}

}  // namespace quorl
