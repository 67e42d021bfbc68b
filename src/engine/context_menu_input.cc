/*
 * Pairs a page's report of a context menu with the input that may have caused it. Note filters
 * input messages and queues those that count, oldest first; Take searches from the front and
 * removes the first entry that fits. Both expire stale entries before using the queue, so their
 * now_ms values must come from the same clock.
 */
#include "engine/context_menu_input.h"

#include <cmath>

namespace cef_engine {
namespace {

constexpr int kMenuKeyCode = 93;  // the context-menu key
constexpr int kF10KeyCode = 121;
constexpr int kShiftModifier = 8;  // Input.dispatchKeyEvent's modifier bit
// A press and the page's report of it differ by the rounding of CSS pixels.
constexpr double kPointSlack = 3.0;
// A page that cancels its menus sends no report: old deliveries are few.
constexpr size_t kMaxDeliveries = 8;

int IntOf(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  // The range test also rejects NaN and keeps the cast defined; the fraction is cut, so 10.9 gives
  // 10.
  return value > -1e6 && value < 1e6 ? static_cast<int>(value) : 0;
}

std::string_view TextOf(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  // The view points into `params` and is valid only while that lives.
  return it != params.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
}

}  // namespace

void ContextMenuInputs::Note(std::string_view method, const nlohmann::json& params, int64_t now_ms) {
  if (!params.is_object()) return;
  Delivery delivery;
  delivery.at_ms = now_ms;
  if (method == "Input.dispatchMouseEvent") {
    if (TextOf(params, "type") != "mousePressed" || TextOf(params, "button") != "right") return;
    delivery.x = IntOf(params, "x");
    delivery.y = IntOf(params, "y");
  } else if (method == "Input.dispatchKeyEvent") {
    const std::string_view type = TextOf(params, "type");
    if (type != "keyDown" && type != "rawKeyDown") return;
    const int code = IntOf(params, "windowsVirtualKeyCode");
    // Other modifiers may be held too: 10 & 8 is still nonzero.
    const bool shift_f10 = code == kF10KeyCode && (IntOf(params, "modifiers") & kShiftModifier);
    if (code != kMenuKeyCode && TextOf(params, "code") != "ContextMenu" && !shift_f10) return;
    delivery.key = true;
  } else {
    return;
  }
  DropOld(now_ms);
  if (deliveries_.size() == kMaxDeliveries) deliveries_.pop_front();
  deliveries_.push_back(delivery);
}

std::optional<ContextMenuInputs::Delivery> ContextMenuInputs::Take(double x, double y, bool in_subframe,
                                                                   double zoom_factor, int64_t now_ms) {
  DropOld(now_ms);
  for (auto it = deliveries_.begin(); it != deliveries_.end(); ++it) {
    // A key or a subframe's report takes the oldest entry left, with no point compared.
    if (!it->key && !in_subframe) {
      // NaN would pass the slack test below, since its comparisons are false.
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      // At zoom 1.5 a reported x of 100 becomes 150: a press at 148 fits, one at 146 does not.
      if (std::fabs(x * zoom_factor - it->x) > kPointSlack || std::fabs(y * zoom_factor - it->y) > kPointSlack) {
        continue;
      }
    }
    // Copied first, as erase invalidates the iterator.
    const Delivery found = *it;
    deliveries_.erase(it);
    return found;
  }
  return std::nullopt;
}

void ContextMenuInputs::DropOld(int64_t now_ms) {
  while (!deliveries_.empty() && now_ms - deliveries_.front().at_ms > kWaitMs) deliveries_.pop_front();
}

}  // namespace cef_engine
