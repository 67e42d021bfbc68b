#include "engine/x11_window.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"
#include "engine/closure_task.h"
#include "engine/page_frame_gate.h"

// The window's pixels: a stream for each drawn page, its frames composed
// with the model's fills and overlays in layer order, and only the damaged
// part of the window sent to X at the next paint. The same composition
// makes the window's picture for overlays' backdrops.

namespace cef_engine {
namespace {

// How often a drawn page that does not exist yet is looked for again.
constexpr int kPageRetryMs = 100;

std::function<void(CefWindow*)>& PaintObserver() {
  static auto* observer = new std::function<void(CefWindow*)>();
  return *observer;
}

// The part of `rect` inside `clip`.
CefRect Clipped(const CefRect& rect, const CefRect& clip) {
  const int x0 = std::max(rect.x, clip.x);
  const int y0 = std::max(rect.y, clip.y);
  const int x1 = std::min(rect.x + rect.width, clip.x + clip.width);
  const int y1 = std::min(rect.y + rect.height, clip.y + clip.height);
  return x1 > x0 && y1 > y0 ? CefRect(x0, y0, x1 - x0, y1 - y0) : CefRect();
}

// Pixels composed in window coordinates: `origin` is the window point of
// the first pixel, rows are `width` pixels of 4 bytes (B, G, R, unused).
struct Surface {
  uint8_t* pixels;
  int width;
  CefPoint origin;
  uint8_t* At(int x, int y) const {
    return pixels + (static_cast<size_t>(y - origin.y) * width + (x - origin.x)) * 4;
  }
};

void FillRect(const Surface& surface, const CefRect& clip, const CefRect& rect, cef_color_t color) {
  const CefRect area = Clipped(rect, clip);
  if (area.IsEmpty()) return;
  const unsigned alpha = CefColorGetA(color);
  const uint8_t bgr[3] = {static_cast<uint8_t>(CefColorGetB(color)), static_cast<uint8_t>(CefColorGetG(color)),
                          static_cast<uint8_t>(CefColorGetR(color))};
  if (alpha == 255) {
    // Opaque: whole pixels are stored, no blending per channel.
    const uint8_t pixel[4] = {bgr[0], bgr[1], bgr[2], 255};
    for (int y = area.y; y < area.y + area.height; ++y) {
      uint8_t* row = surface.At(area.x, y);
      for (int x = 0; x < area.width; ++x, row += 4) std::memcpy(row, pixel, 4);
    }
    return;
  }
  for (int y = area.y; y < area.y + area.height; ++y) {
    uint8_t* row = surface.At(area.x, y);
    for (int x = 0; x < area.width; ++x, row += 4) {
      for (int c = 0; c < 3; ++c) {
        row[c] = alpha == 255 ? bgr[c] : static_cast<uint8_t>((bgr[c] * alpha + row[c] * (255 - alpha)) / 255);
      }
    }
  }
}

void BlitFrame(const Surface& surface, const CefRect& clip, const CefRect& rect, const BgrxFrame& frame) {
  const CefRect area = Clipped(Clipped(rect, CefRect(rect.x, rect.y, frame.width, frame.height)), clip);
  if (area.IsEmpty()) return;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const uint8_t* source = &frame.pixels[(static_cast<size_t>(y - rect.y) * frame.width + (area.x - rect.x)) * 4];
    std::memcpy(surface.At(area.x, y), source, static_cast<size_t>(area.width) * 4);
  }
}

// Whether `view` or a view it lies in is one `skip` names.
bool InSkippedView(CefView* view, const std::function<bool(CefView*)>& skip) {
  for (CefView* at = view; at; at = at->parent()) {
    if (skip(at)) return true;
  }
  return false;
}
}  // namespace

void SetDesktopPaintObserver(std::function<void(CefWindow*)> observer) { PaintObserver() = std::move(observer); }

void X11Window::UpdateStreams() {
  // Minimised, nothing is drawn: the streams and their last frames stay,
  // so the window is whole again the moment it is restored.
  if (model_->IsMinimized()) return;
  std::set<BrowserImpl*> drawn;
  waiting_for_pages_ = false;
  for (const ViewLayer& layer : CollectLayers(model_)) {
    if (!layer.browser) continue;
    if (!layer.browser->live() || layer.browser->remaking_page()) {
      waiting_for_pages_ = true;
      continue;
    }
    drawn.insert(layer.browser.get());
    auto existing = streams_.find(layer.browser.get());
    // A page made again, or back after its renderer ended, is watched
    // through a new session: the old one's select watcher went with it.
    // Its last picture stays until the new session sends one.
    std::unique_ptr<PageStream> previous;
    if (existing != streams_.end() && existing->second->page_generation() != layer.browser->page_generation()) {
      previous = std::move(existing->second);
      streams_.erase(existing);
      existing = streams_.end();
    }
    if (existing != streams_.end()) {
      // A view whose size changed is drawn at its new size at once.
      existing->second->FollowViewSize(layer.rect.width, layer.rect.height);
      continue;
    }
    streams_[layer.browser.get()] = std::make_unique<PageStream>(
        layer.browser,
        [weak = weak_factory_.GetWeakPtr(), browser = layer.browser.get()] {
          if (X11Window* self = weak.get()) self->OnPageFrame(browser);
        },
        [weak = weak_factory_.GetWeakPtr(), browser = layer.browser.get()](const SelectPopup& popup, int world) {
          if (X11Window* self = weak.get()) self->ShowSelectPopup(browser, popup, world);
        });
    if (previous) streams_[layer.browser.get()]->CarryFrame(*previous);
  }
  // An overlay's page (a sheet, a popup) keeps its stream while hidden: it
  // draws its next content before it is shown, so the frame is there the
  // moment the overlay shows, without a new session and screencast each time.
  for (const auto& overlay : model_->overlays()) {
    CefRefPtr<CefView> contents = overlay->GetContentsView();
    CefRefPtr<CefBrowserView> browser_view = contents ? contents->AsBrowserView() : nullptr;
    CefRefPtr<BrowserImpl> browser = browser_view ? browser_view->browser_impl() : nullptr;
    if (browser && browser->live()) drawn.insert(browser.get());
  }
  for (auto it = streams_.begin(); it != streams_.end();) {
    it = drawn.count(it->first) ? std::next(it) : streams_.erase(it);
  }
  if (waiting_for_pages_) {
    PostUi([weak = weak_factory_.GetWeakPtr()] {
      if (X11Window* self = weak.get()) self->ScheduleRepaint();
    }, kPageRetryMs);
  }
}

void X11Window::ScheduleRepaint() {
  const CefRect bounds = model_->window_bounds();
  ScheduleRepaint(CefRect(0, 0, bounds.width, bounds.height));
}

void X11Window::OnPageFrame(BrowserImpl* browser) {
  auto stream = streams_.find(browser);
  if (stream != streams_.end()) pending_frame_arrived_at_ = stream->second->frame_arrived_at();
  std::vector<CefRefPtr<CefView>> views;
  for (const ViewLayer& layer : CollectLayers(model_)) {
    if (layer.browser.get() != browser) continue;
    views.push_back(layer.view);
    // Only the rows that changed, where the window showed the frame before
    // and shows this one: elsewhere the page's whole rectangle.
    const PageStream* page = stream != streams_.end() ? stream->second.get() : nullptr;
    if (!page || !PageFrameShown(browser->GetIdentifier(), page->previous_frame_made_at_ms()) ||
        !PageFrameShown(browser->GetIdentifier(), page->frame_made_at_ms())) {
      ScheduleRepaint(layer.rect);
      continue;
    }
    const RowBand rows = page->changed_rows();
    ScheduleRepaint(Clipped(CefRect(layer.rect.x, layer.rect.y + rows.top, layer.rect.width, rows.height), layer.rect));
  }
  // Copies of the window's pixels (an overlay's backdrop) follow the page.
  for (const CefRefPtr<CefView>& view : views) model_->NotifyFrame(view);
}

void X11Window::ScheduleRepaint(const CefRect& damage) {
  if (damage.IsEmpty()) return;
  if (damage_.IsEmpty()) {
    damage_ = damage;
  } else {
    const int left = std::min(damage_.x, damage.x);
    const int top = std::min(damage_.y, damage.y);
    const int right = std::max(damage_.x + damage_.width, damage.x + damage.width);
    const int bottom = std::max(damage_.y + damage_.height, damage.y + damage.height);
    damage_ = CefRect(left, top, right - left, bottom - top);
  }
  if (repaint_posted_) return;
  repaint_posted_ = true;
  PostUi([weak = weak_factory_.GetWeakPtr()] {
    if (X11Window* self = weak.get()) self->Paint();
  });
}

void X11Window::Paint() {
  repaint_posted_ = false;
  CefRect damage = damage_;
  damage_ = CefRect();
  UpdateStreams();
  // A layout change may follow a new focused view (a tab switched).
  SyncPageFocus();
  if (!mapped_) return;
  const int width = model_->window_bounds().width;
  const int height = model_->window_bounds().height;
  if (width <= 0 || height <= 0) return;
  if (width != canvas_.width() || height != canvas_.height()) {
    canvas_.Resize(width, height);
    damage = CefRect(0, 0, width, height);
  }
  // Only the damage is composed and sent: a page's new frame touches its
  // own view's rectangle and nothing else.
  const CefRect clip = Clipped(damage, CefRect(0, 0, width, height));
  if (clip.IsEmpty() || !canvas_.pixels()) return;
  Compose(canvas_.pixels(), canvas_.width(), CefPoint(0, 0), clip, nullptr);
  canvas_.Put(xid_, gc_, clip);
  connection_->Flush();
  painted_frame_arrived_at_ = pending_frame_arrived_at_;
  ++paints_;
  if (PaintObserver()) PaintObserver()(model_);
}

void X11Window::Compose(uint8_t* pixels, int row_pixels, const CefPoint& origin, const CefRect& clip,
                        const std::function<bool(CefView*)>& skip) {
  const Surface surface{pixels, row_pixels, origin};
  const CefRect window(0, 0, model_->window_bounds().width, model_->window_bounds().height);
  const std::vector<ViewLayer> layers = CollectLayers(model_);
  const auto skipped = [&](const ViewLayer& layer) { return skip && InSkippedView(layer.view.get(), skip); };
  // The topmost layer that hides the whole clip: an opaque fill, or a page
  // frame (JPEG pictures have no transparency) reaching over all of it.
  size_t first = layers.size();
  for (size_t i = layers.size(); i-- > 0 && first == layers.size();) {
    const ViewLayer& layer = layers[i];
    if (skipped(layer)) continue;
    CefRect opaque;
    if (!layer.browser) {
      if (CefColorGetA(layer.color) == 255) opaque = layer.rect;
    } else if (const BgrxFrame* frame = ShownFrame(layer)) {
      opaque = Clipped(layer.rect, CefRect(layer.rect.x, layer.rect.y, frame->width, frame->height));
    }
    if (Clipped(clip, opaque) == clip) first = i;
  }
  if (first == layers.size()) {
    first = 0;
    FillRect(surface, clip, clip, 0xFFFFFFFF);
    const cef_color_t background = model_->GetBackgroundColor();
    if (CefColorGetA(background)) FillRect(surface, clip, window, background);
  }
  for (size_t i = first; i < layers.size(); ++i) {
    const ViewLayer& layer = layers[i];
    if (skipped(layer)) continue;
    if (!layer.browser) {
      FillRect(surface, clip, layer.rect, layer.color);
    } else if (const BgrxFrame* frame = ShownFrame(layer)) {
      BlitFrame(surface, clip, layer.rect, *frame);
    }
  }
}

const BgrxFrame* X11Window::ShownFrame(const ViewLayer& layer) const {
  auto it = streams_.find(layer.browser.get());
  // A page whose pictures are held (it is redrawing for new content)
  // leaves what lies beneath it showing.
  if (it == streams_.end() || it->second->frame().pixels.empty() ||
      !PageFrameShown(layer.browser->GetIdentifier(), it->second->frame_made_at_ms())) {
    return nullptr;
  }
  return &it->second->frame();
}

bool X11Window::ComposePicture(const CefRect& rect, const std::function<bool(CefView*)>& skip, BgrxFrame* picture) {
  const CefRect window(0, 0, model_->window_bounds().width, model_->window_bounds().height);
  // Only a shown window holds frames; a part of the rectangle beyond the
  // window is not the window's to show.
  if (!mapped_ || !model_->shown() || model_->IsMinimized() || streams_.empty() || rect.IsEmpty() ||
      Clipped(rect, window) != rect) {
    return false;
  }
  picture->width = rect.width;
  picture->height = rect.height;
  picture->pixels.resize(static_cast<size_t>(rect.width) * rect.height * 4);
  Compose(picture->pixels.data(), rect.width, CefPoint(rect.x, rect.y), rect, skip);
  return true;
}

long X11Window::PaintedPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= canvas_.width() || y >= canvas_.height() || !canvas_.pixels()) return -1;
  const uint8_t* pixel = canvas_.pixels() + (static_cast<size_t>(y) * canvas_.width() + x) * 4;
  return (static_cast<long>(pixel[2]) << 16) | (static_cast<long>(pixel[1]) << 8) | pixel[0];
}

}  // namespace cef_engine
