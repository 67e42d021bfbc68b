// The right-clicks and menu keys delivered to one page, the only things that
// may open its context menu. The engine's page hook reports a trusted
// "contextmenu" event from a world of its own, but what a page's renderer
// reports is still the page's word: the menu opens only when the program
// itself (the desktop window's pointer and keys, or the program's own
// DevTools input) delivered a right button press or a menu key to that page
// shortly before, and, for a press in the main frame, at the reported point.
// Each delivery opens at most one menu. Owned by its browser; UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cef_engine {

class ContextMenuInputs {
 public:
  // One delivery that may open a menu: a press at a point of the page's
  // view, or a key (no point of its own).
  struct Delivery {
    int x = 0;
    int y = 0;
    bool key = false;
    int64_t at_ms = 0;
  };

  // Notes one input message sent to the page (`method` and its parameters
  // as the protocol takes them); anything but a right button press, the
  // menu key or Shift+F10 is ignored.
  void Note(std::string_view method, const nlohmann::json& params, int64_t now_ms);
  // The delivery behind a page's report of a menu asked at CSS point
  // (`x`, `y`) of its main frame, or of a subframe (`in_subframe`: the point
  // is the frame's own and cannot be checked), with the page's zoom
  // `zoom_factor`. The delivery is used up; nullopt when there is none.
  std::optional<Delivery> Take(double x, double y, bool in_subframe, double zoom_factor, int64_t now_ms);

  // How long a delivery waits for its page's report: the report follows the
  // press within milliseconds, but a busy renderer may hold it.
  static constexpr int64_t kWaitMs = 5000;

 private:
  void DropOld(int64_t now_ms);
  std::deque<Delivery> deliveries_;
};

}  // namespace cef_engine
