// One backdrop capture run: the JPEG screenshots of the views an overlay
// (the sheet, the suggestion popup) covers, so that the overlay's page can
// draw them behind its own content. The controller starts a run for an area
// in window coordinates (BrowserController::StartBackdrop), asks every
// covered view's page for "Page.captureScreenshot" at once, keeps each answer
// in the UI scheme's backdrop store and describes it as a piece:
//
//   {"x", "y": the view's position relative to the area, "w", "h": its size,
//    "z": 0 sidebar, 1 toolbar, 2 active tab, 3 peek,
//    "src": "ombrix://ui/backdrop/<n>.jpg"}
//
// The run is delivered once (BrowserController::DeliverBackdrop): when every
// screenshot has answered, or at its deadline with what arrived; pieces that
// arrive later go to the late-piece callback. Shared by its starter, the
// screenshot callbacks and the deadline task; freed with the last of them.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "browser/json_util.h"
#include "engine/cef_geometry.h"

namespace quorl {

// Overlays wait at most this long for their backdrop.
constexpr int kBackdropDeadlineMs = 260;

struct BackdropJob {
  // The overlay rectangle, window coordinates.
  CefRect area;
  // The active tab when the run started.
  std::string tabId;
  // The peek overlay was visible when the run started.
  bool peekShown = false;
  // MonotonicNowNs at the start.
  int64_t startedAt = 0;
  // Pieces collected so far, in arrival order.
  json pieces = json::array();
  // Screenshots asked for and not answered yet.
  int pending = 0;
  // Every screenshot asked for has answered (also when none was).
  bool complete = false;
  // The ready callback has run.
  bool delivered = false;
  // Receives the pieces once.
  std::function<void(json)> ready;
  // Receives each piece that arrives after delivery; may be empty.
  std::function<void(json)> late;
};

// The layers of a backdrop, bottom to top.
enum BackdropLayer { kBackdropSidebar = 0, kBackdropToolbar = 1, kBackdropTab = 2, kBackdropPeek = 3 };

// A view at `rect` is captured for `area` when both have a size and they
// overlap (touching edges do not).
bool BackdropCovers(const CefRect& area, const CefRect& rect);

}  // namespace quorl
