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

std::vector<std::function<void()>>& Observers() {
  static auto* observers = new std::vector<std::function<void()>>();
  return *observers;
}

void SetGate(const CefRefPtr<CefBrowser>& browser, double from_ms) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return;
  if (from_ms <= 0) {
    Gates().erase(browser->GetIdentifier());
  } else {
    Gates()[browser->GetIdentifier()] = from_ms;
  }
  for (const auto& observer : Observers()) observer();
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

void AddPageFrameGateObserver(std::function<void()> observer) { Observers().push_back(std::move(observer)); }

}  // namespace cef_engine
