// One backdrop of an overlay (the sheet, the suggestion popup): the pictures
// of the views the overlay covers, so that the overlay's page can draw them
// behind its own content. The window already composes every view's pixels
// itself, so each covered view is cut from the window's own picture, beneath
// the overlays, at once (BrowserController::StartBackdrop): no page is asked
// and nobody waits for Chromium. Each picture is kept in the UI scheme's
// backdrop store and described as a piece:
//
//   {"x", "y": the view's position relative to the area, "w", "h": its size,
//    "z": 0 sidebar, 1 toolbar, 2 active tab, 3 peek,
//    "src": "ombrix://ui/backdrop/<name>"}
//
// A picture is named by its bytes (BackdropImageName): a view that looks as
// it did at the last cut gives the same address, which the page already
// holds decoded, so reopening a sheet over an unchanged window neither loads
// nor decodes its backdrop again.
//
// Without a desktop nobody sees a backdrop: a run is empty. While an overlay
// is open, a new frame of a page beneath it cuts a fresh backdrop
// (BrowserController::RefreshBackdrops), so it shows what the window shows
// now. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "browser/json_util.h"
#include "engine/cef_geometry.h"

namespace quorl {

struct BackdropJob {
  // The overlay rectangle, window coordinates.
  CefRect area;
  // The active tab when the run started.
  std::string tabId;
  // The peek overlay was visible when the run started.
  bool peekShown = false;
  // MonotonicNowNs at the start.
  int64_t startedAt = 0;
  // The pieces, bottom layer first.
  json pieces = json::array();
  // The ready callback has run.
  bool delivered = false;
  // Receives the pieces once.
  std::function<void(json)> ready;
};

// The layers of a backdrop, bottom to top.
enum BackdropLayer { kBackdropSidebar = 0, kBackdropToolbar = 1, kBackdropTab = 2, kBackdropPeek = 3 };

// The backdrop store's name of a JPEG picture, from its bytes and size:
// equal pictures share a name, different ones do not.
std::string BackdropImageName(const std::string& jpeg);

// A view at `rect` is in the backdrop of `area` when both have a size and
// they overlap (touching edges do not).
bool BackdropCovers(const CefRect& area, const CefRect& rect);

}  // namespace quorl
