/*
 * Flattens a window's view tree into one bottom-to-top list and answers what lies under a point. A
 * view's fill goes in before its page, and both before its children, so later entries cover
 * earlier ones. The point tests use only the values passed in, so layers must be collected again
 * after a layout change.
 */
#include "engine/desktop_layers.h"

#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"

namespace cef_engine {
namespace {

void Collect(CefRefPtr<CefView> view, std::vector<ViewLayer>& layers) {
  // Returning here drops the whole subtree: children of an undrawn or empty view give no layers.
  if (!view->IsDrawn()) return;
  const CefPoint origin = view->OriginInWindow();
  const CefRect rect(origin.x, origin.y, view->GetBounds().width, view->GetBounds().height);
  if (rect.IsEmpty()) return;
  if (CefColorGetA(view->GetBackgroundColor()) > 0) layers.push_back({rect, view->GetBackgroundColor(), view, nullptr});
  if (CefRefPtr<CefBrowserView> browser_view = view->AsBrowserView()) {
    if (CefRefPtr<BrowserImpl> browser = browser_view->browser_impl()) layers.push_back({rect, 0, view, browser});
  }
  if (CefRefPtr<CefPanel> panel = view->AsPanel()) {
    for (const auto& child : panel->children()) Collect(child, layers);
  }
}

}  // namespace

std::vector<ViewLayer> CollectLayers(CefRefPtr<CefWindow> window) {
  std::vector<ViewLayer> layers;
  if (!window || !window->shown()) return layers;
  for (const auto& child : window->children()) Collect(child, layers);
  for (const auto& overlay : window->overlays()) {
    // The contents' origin already counts the overlay's place.
    if (overlay->IsDrawn() && overlay->GetContentsView()) Collect(overlay->GetContentsView(), layers);
  }
  return layers;
}

const ViewLayer* PageLayerAt(const std::vector<ViewLayer>& layers, const CefPoint& point) {
  // The pointer returned points into `layers`, so it must not outlive that vector or a change to
  // it.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->browser && it->rect.Contains(point.x, point.y)) return &*it;
  }
  return nullptr;
}

bool InDraggableRegion(const std::vector<CefDraggableRegion>& regions, const CefPoint& point) {
  bool draggable = false;
  for (const auto& region : regions) {
    // No early exit, because the last region holding the point decides.
    if (region.bounds.Contains(point.x, point.y)) draggable = region.draggable;
  }
  return draggable;
}

int ResizeDirectionAt(const CefSize& size, const CefPoint& point, int border) {
  const bool left = point.x < border;
  const bool right = point.x >= size.width - border;
  const bool top = point.y < border;
  const bool bottom = point.y >= size.height - border;
  // Corners come first, since a corner point also passes two edge tests. With width 800 and border
  // 5, x below 5 is left and x from 795 is right.
  if (top && left) return 0;
  if (top && right) return 2;
  if (bottom && right) return 4;
  if (bottom && left) return 6;
  if (top) return 1;
  if (right) return 3;
  if (bottom) return 5;
  if (left) return 7;
  return -1;
}

}  // namespace cef_engine
