// What a window of the layout model shows, as a stack of layers in window
// coordinates, and which of them a point falls on. The desktop window draws
// the stack bottom to top (background fills, then pages) and sends pointer
// input to the topmost page under the pointer; the draggable regions decide
// where a press moves the window instead. Pure functions over the model,
// UI thread.
#pragma once

#include <vector>

#include "engine/cef_window.h"

namespace cef_engine {

class BrowserImpl;

struct ViewLayer {
  CefRect rect;           // window coordinates
  cef_color_t color = 0;  // a flat fill when no browser
  CefRefPtr<CefView> view;
  CefRefPtr<BrowserImpl> browser;  // the page shown, when the view is a browser view
};

// Drawn views in tree order, overlays last in the order they were added.
std::vector<ViewLayer> CollectLayers(CefRefPtr<CefWindow> window);
// The topmost page layer containing `point`, or null.
const ViewLayer* PageLayerAt(const std::vector<ViewLayer>& layers, const CefPoint& point);
// Whether a press at `point` drags the window: the regions apply in order, a
// later one overriding an earlier one where they overlap.
bool InDraggableRegion(const std::vector<CefDraggableRegion>& regions, const CefPoint& point);

// _NET_WM_MOVERESIZE's directions: 0..7 the edges and corners clockwise from
// the top left, 8 a move; -1 when a press at `point` resizes nothing.
int ResizeDirectionAt(const CefSize& window_size, const CefPoint& point, int border);

}  // namespace cef_engine
