// The gates of page_frame_gate.h: one lower time limit per browser that has
// one, by browser identifier (identifiers are never reused).
#include "engine/page_frame_gate.h"

#include <limits>
#include <map>
#include <vector>

#include "engine/cef_task.h"

namespace cef_engine {
namespace {

std::map<int, double>& Gates() {
  static auto* gates = new std::map<int, double>();
  return *gates;
}

// By id, in the order they were added.
std::map<int, std::function<void()>>& Observers() {
  static auto* observers = new std::map<int, std::function<void()>>();
  return *observers;
}
int g_next_observer_id = 1;

void SetGate(const CefRefPtr<CefBrowser>& browser, double from_ms) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return;
  if (from_ms <= 0) {
    Gates().erase(browser->GetIdentifier());
  } else {
    Gates()[browser->GetIdentifier()] = from_ms;
  }
  // An observer may remove itself or another one while it runs.
  std::vector<int> ids;
  for (const auto& [id, observer] : Observers()) ids.push_back(id);
  for (int id : ids) {
    const auto it = Observers().find(id);
    if (it == Observers().end()) continue;
    const std::function<void()> observer = it->second;
    observer();
  }
}

}  // namespace

void HoldPageFrames(const CefRefPtr<CefBrowser>& browser) {
  SetGate(browser, std::numeric_limits<double>::infinity());
}

void ShowPageFramesFrom(const CefRefPtr<CefBrowser>& browser, double wall_ms) { SetGate(browser, wall_ms); }

bool PageFrameShown(int browser_id, double made_at_ms) {
  const auto gate = Gates().find(browser_id);
  return gate == Gates().end() || made_at_ms >= gate->second;
}

int AddPageFrameGateObserver(std::function<void()> observer) {
  CEF_REQUIRE_UI_THREAD();
  const int id = g_next_observer_id++;
  Observers()[id] = std::move(observer);
  return id;
}

void RemovePageFrameGateObserver(int id) {
  CEF_REQUIRE_UI_THREAD();
  Observers().erase(id);
}

size_t PageFrameGateObserverCount() { return Observers().size(); }

}  // namespace cef_engine
