#include "engine/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"
#include "engine/closure_task.h"
#include "engine/page_frame_gate.h"
#include "engine/window_picture.h"
#include "engine/x11_keys.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

// Width of the band along a frameless window's edges that resizes it.
constexpr int kResizeBorder = 5;
// Two presses of one button this close in time and place make a double click.
constexpr Time kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
// How often a drawn page that does not exist yet is looked for again.
constexpr int kPageRetryMs = 100;
// How long a window manager may take to carry out a state request before
// its _NET_WM_STATE counts as its own decision again.
constexpr std::chrono::milliseconds kWindowManagerAnswer{1000};
// One notch of a wheel, in the pixels a page scrolls.
constexpr double kWheelStep = 100.0;

std::function<void(CefWindow*)>& PaintObserver() {
  static auto* observer = new std::function<void(CefWindow*)>();
  return *observer;
}

// _NET_WM_MOVERESIZE's cursors for its eight edge directions.
constexpr unsigned int kEdgeCursorShapes[8] = {XC_top_left_corner,     XC_top_side,    XC_top_right_corner,
                                               XC_right_side,          XC_bottom_right_corner, XC_bottom_side,
                                               XC_bottom_left_corner, XC_left_side};

// The X font cursor for a CSS cursor value; 0 for the default arrow.
unsigned int CursorShapeFor(const std::string& css) {
  static const std::pair<const char*, unsigned int> kShapes[] = {
      {"pointer", XC_hand2},        {"text", XC_xterm},         {"vertical-text", XC_xterm},
      {"move", XC_fleur},           {"all-scroll", XC_fleur},   {"crosshair", XC_crosshair},
      {"wait", XC_watch},           {"progress", XC_watch},     {"not-allowed", XC_X_cursor},
      {"no-drop", XC_X_cursor},     {"grab", XC_hand1},         {"grabbing", XC_hand1},
      {"col-resize", XC_sb_h_double_arrow}, {"ew-resize", XC_sb_h_double_arrow},
      {"e-resize", XC_right_side},  {"w-resize", XC_left_side}, {"row-resize", XC_sb_v_double_arrow},
      {"ns-resize", XC_sb_v_double_arrow}, {"n-resize", XC_top_side}, {"s-resize", XC_bottom_side},
      {"help", XC_question_arrow},
  };
  for (const auto& [name, shape] : kShapes) {
    if (css == name) return shape;
  }
  return 0;
}

// Which cursor the page shows at a point: the element's own, else what a
// browser shows for links and editable text.
std::string CursorQuery(int x, int y) {
  return "(() => { const e = document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) +
         "); if (!e) return 'default'; const c = getComputedStyle(e).cursor; if (c && c !== 'auto') return c;"
         " if (e.closest('a[href]')) return 'pointer';"
         " return e.isContentEditable || e.matches('input:not([type=button]):not([type=submit]):not([type=checkbox])"
         ":not([type=radio]),textarea') ? 'text' : 'default'; })()";
}

const char* ButtonName(unsigned int button) {
  switch (button) {
    case Button1: return "left";
    case Button2: return "middle";
    case Button3: return "right";
    default: return "none";
  }
}

// DevTools' bit set of held buttons: left 1, right 2, middle 4.
int HeldButtons(unsigned int state) {
  int buttons = 0;
  if (state & Button1Mask) buttons |= 1;
  if (state & Button3Mask) buttons |= 2;
  if (state & Button2Mask) buttons |= 4;
  return buttons;
}

int ButtonBit(unsigned int button) {
  switch (button) {
    case Button1: return 1;
    case Button3: return 2;
    case Button2: return 4;
    default: return 0;
  }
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

// The delegate of a shown select list: the choice goes back to the page the
// list came from, if the window and its stream are still there.
class SelectMenuDelegate : public CefMenuModelDelegate {
 public:
  SelectMenuDelegate(platform::WeakPtr<X11Window> window, BrowserImpl* browser, int world)
      : window_(std::move(window)), browser_(browser), world_(world) {}
  void ExecuteCommand(CefRefPtr<CefMenuModel>, int command_id, uint32_t) override {
    if (X11Window* window = window_.get()) window->ChooseSelectOption(browser_, world_, command_id - kSelectCommandBase);
  }

 private:
  platform::WeakPtr<X11Window> window_;
  BrowserImpl* browser_;  // compared only: the stream map says whether it lives
  int world_;
  IMPLEMENT_REFCOUNTING(SelectMenuDelegate);
};

}  // namespace

void SetDesktopPaintObserver(std::function<void(CefWindow*)> observer) { PaintObserver() = std::move(observer); }

X11Window::X11Window(X11Connection* connection, CefWindow* model)
    : connection_(connection),
      model_(model),
      display_(connection->display()),
      canvas_(connection->display(), connection->screen()) {
  x_bounds_ = model_->window_bounds();
  const int width = std::max(x_bounds_.width, 1);
  const int height = std::max(x_bounds_.height, 1);
  xid_ = XCreateSimpleWindow(display_, connection_->root(), x_bounds_.x, x_bounds_.y, width, height, 0,
                             BlackPixel(display_, connection_->screen()), WhitePixel(display_, connection_->screen()));
  XSelectInput(display_, xid_,
               ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                   ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                   PropertyChangeMask);
  gc_ = XCreateGC(display_, xid_, 0, nullptr);
  // A page's pictures let through (or held back) change what is drawn.
  AddPageFrameGateObserver([weak = weak_factory_.GetWeakPtr()] {
    if (X11Window* self = weak.get()) self->ScheduleRepaint();
  });

  Atom delete_window = connection_->atom("WM_DELETE_WINDOW");
  XSetWMProtocols(display_, xid_, &delete_window, 1);
  XClassHint class_hint;
  char name[] = "ombrix";
  char klass[] = "Ombrix";
  class_hint.res_name = name;
  class_hint.res_class = klass;
  XSetClassHint(display_, xid_, &class_hint);
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(display_, xid_, connection_->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);

  // The place the model chose, and the model's smallest size.
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize | PMinSize;
  hints->x = x_bounds_.x;
  hints->y = x_bounds_.y;
  hints->width = width;
  hints->height = height;
  const CefSize minimum = model_->GetMinimumSize();
  hints->min_width = std::max(minimum.width, 1);
  hints->min_height = std::max(minimum.height, 1);
  XSetWMNormalHints(display_, xid_, hints);
  XFree(hints);

  CefRefPtr<CefWindowDelegate> delegate = model_->window_delegate();
  if (delegate && delegate->IsFrameless(model_)) {
    // _MOTIF_WM_HINTS: flags = decorations, decorations = none.
    const long motif[5] = {2, 0, 0, 0, 0};
    Atom motif_atom = connection_->atom("_MOTIF_WM_HINTS");
    XChangeProperty(display_, xid_, motif_atom, motif_atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
  }
  if (XIM input_method = connection_->input_method()) {
    // The input method shows nothing of its own in this window: composed
    // text arrives whole.
    input_context_ = XCreateIC(input_method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid_,
                               XNFocusWindow, xid_, nullptr);
    long filter_mask = 0;
    if (input_context_ && !XGetICValues(input_context_, XNFilterEvents, &filter_mask, nullptr) && filter_mask) {
      XWindowAttributes attributes;
      XGetWindowAttributes(display_, xid_, &attributes);
      XSelectInput(display_, xid_, attributes.your_event_mask | filter_mask);
    }
  }
  connection_->AddSink(xid_, this);
  SyncTitle();
  connection_->Flush();
}

X11Window::~X11Window() {
  weak_factory_.InvalidateWeakPtrs();
  menu_.reset();
  streams_.clear();
  connection_->RemoveSink(xid_);
  if (input_context_) XDestroyIC(input_context_);
  for (auto& [shape, cursor] : cursors_) XFreeCursor(display_, cursor);
  if (gc_) XFreeGC(display_, gc_);
  XDestroyWindow(display_, xid_);
  connection_->Flush();
}

// ---- the model's changes ----

void X11Window::OnModelChanged(Change change) {
  switch (change) {
    case Change::kLayout:
      SyncBounds();
      ScheduleRepaint();
      break;
    case Change::kTitle:
      SyncTitle();
      break;
    case Change::kIcon:
      SyncIcon();
      break;
    case Change::kShowState:
      SyncShowState();
      ScheduleRepaint();
      break;
    case Change::kActivation:
      if (mapped_) {
        XRaiseWindow(display_, xid_);
        XSetInputFocus(display_, xid_, RevertToParent, CurrentTime);
      }
      break;
    case Change::kDraggableRegions:
      break;  // read at each press
    case Change::kMenu:
      SyncMenu();
      break;
  }
  connection_->Flush();
}

void X11Window::SyncBounds() {
  const CefRect bounds = model_->window_bounds();
  if (bounds == x_bounds_ || bounds.IsEmpty()) return;
  x_bounds_ = bounds;
  XMoveResizeWindow(display_, xid_, bounds.x, bounds.y, bounds.width, bounds.height);
}

void X11Window::SyncTitle() {
  const std::string title = model_->GetTitle().ToString();
  // WM_NAME is Latin-1 (STRING) or compound text, never raw UTF-8: Xlib
  // picks the one that holds the title, for taskbars that read only it.
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty name{};
  if (Xutf8TextListToTextProperty(display_, list, 1, XStdICCTextStyle, &name) >= Success) {
    XSetWMName(display_, xid_, &name);
    XFree(name.value);
  }
  XChangeProperty(display_, xid_, connection_->atom("_NET_WM_NAME"), connection_->atom("UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
}

void X11Window::SyncIcon() {
  CefRefPtr<CefImage> image = model_->GetWindowIcon();
  if (!image || image->IsEmpty()) image = model_->GetWindowAppIcon();
  if (!image || image->IsEmpty()) return;
  int width = 0;
  int height = 0;
  CefRefPtr<CefBinaryValue> png = image->GetAsPNG(1.0f, true, width, height);
  RgbaImage rgba;
  if (!png || !DecodePng(std::string(static_cast<const char*>(png->GetRawData()), png->GetSize()), &rgba)) return;
  // _NET_WM_ICON: width, height, then ARGB pixels, each in a long.
  std::vector<long> data;
  data.reserve(2 + static_cast<size_t>(rgba.width) * rgba.height);
  data.push_back(rgba.width);
  data.push_back(rgba.height);
  for (size_t i = 0; i + 3 < rgba.pixels.size(); i += 4) {
    const unsigned long argb = (static_cast<unsigned long>(rgba.pixels[i + 3]) << 24) |
                               (static_cast<unsigned long>(rgba.pixels[i]) << 16) |
                               (static_cast<unsigned long>(rgba.pixels[i + 1]) << 8) | rgba.pixels[i + 2];
    data.push_back(static_cast<long>(argb));
  }
  XChangeProperty(display_, xid_, connection_->atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void X11Window::SyncMenu() {
  CefRefPtr<CefMenuModel> shown = model_->shown_menu();
  if (menu_ && menu_->menu() == shown) return;
  const bool closed = menu_ != nullptr;
  menu_.reset();  // ends the popup's grab
  if (!shown) {
    if (closed) RejoinPointer();
    return;
  }
  LeavePages();  // the popup's grab takes the pointer from them
  menu_ = std::make_unique<X11MenuPopup>(connection_, model_, shown, model_->shown_menu_point(),
                                         model_->shown_menu_anchor());
}

void X11Window::SetHoveredPage(CefRefPtr<BrowserImpl> page) {
  if (page == hovered_page_) return;
  // A move outside its viewport is what tells a page the pointer left:
  // its hover styles and mouseleave follow.
  if (hovered_page_ && hovered_page_->live()) {
    hovered_page_->SendToPage("Input.dispatchMouseEvent",
                              {{"type", "mouseMoved"}, {"x", -1}, {"y", -1}, {"button", "none"}, {"buttons", 0}});
  }
  hovered_page_ = page;
}

void X11Window::LeavePages() {
  if (captured_view_) {
    for (const ViewLayer& layer : CollectLayers(model_)) {
      if (!layer.browser || layer.view != captured_view_) continue;
      SendMouse(layer, "mouseReleased", last_pointer_.x, last_pointer_.y, ButtonName(last_press_button_), 0,
                click_count_, 0);
    }
    captured_view_ = nullptr;
  }
  SetHoveredPage(nullptr);
}

void X11Window::RejoinPointer() {
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  const bool same_screen = XQueryPointer(display_, xid_, &root, &child, &root_x, &root_y, &x, &y, &mask);
  const CefRect bounds = model_->window_bounds();
  if (!same_screen || x < 0 || y < 0 || x >= bounds.width || y >= bounds.height) {
    model_->SetPointerPosition(std::nullopt);
    SetHoveredPage(nullptr);
    return;
  }
  // As if the pointer had just moved there, with no button held: a press
  // that closed the popup (a click outside it) was the popup's, not the page's.
  XMotionEvent motion{};
  motion.type = MotionNotify;
  motion.display = display_;
  motion.window = xid_;
  motion.root = root;
  motion.x = x;
  motion.y = y;
  motion.x_root = root_x;
  motion.y_root = root_y;
  motion.state = mask & ~(Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  motion.same_screen = True;
  OnMotion(motion);
}

void X11Window::SyncPageFocus() {
  CefRefPtr<BrowserImpl> page;
  if (x_focused_) {
    CefRefPtr<CefView> focused = model_->focused_view();
    CefRefPtr<CefBrowserView> browser_view = focused ? focused->AsBrowserView() : nullptr;
    page = browser_view ? browser_view->browser_impl() : nullptr;
    if (page && !page->live()) page = nullptr;
  }
  if (page == focused_page_) return;
  if (focused_page_ && focused_page_->live()) {
    focused_page_->SendToPage("Emulation.setFocusEmulationEnabled", {{"enabled", false}});
  }
  focused_page_ = page;
  if (page) page->SendToPage("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
}

void X11Window::ReadNetWmState() {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, xid_, connection_->atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) != Success) {
    return;
  }
  bool maximized_vert = false;
  bool maximized_horz = false;
  bool fullscreen = false;
  bool hidden = false;
  const Atom* atoms = data && format == 32 ? reinterpret_cast<const Atom*>(data) : nullptr;
  for (unsigned long i = 0; atoms && i < count; ++i) {
    maximized_vert |= atoms[i] == connection_->atom("_NET_WM_STATE_MAXIMIZED_VERT");
    maximized_horz |= atoms[i] == connection_->atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    fullscreen |= atoms[i] == connection_->atom("_NET_WM_STATE_FULLSCREEN");
    hidden |= atoms[i] == connection_->atom("_NET_WM_STATE_HIDDEN");
  }
  if (data) XFree(data);
  const bool maximized = maximized_vert && maximized_horz;
  wm_maximized_ = maximized;
  wm_fullscreen_ = fullscreen;
  // While the window manager has not yet carried out the model's own last
  // request, what it shows is older than the model: not news.
  if (wm_request_pending_) {
    const bool caught_up = maximized == wm_request_maximized_ && fullscreen == wm_request_fullscreen_;
    if (!caught_up && std::chrono::steady_clock::now() < wm_request_deadline_) return;
    wm_request_pending_ = false;
  }
  // Fullscreen first: leaving it may land on maximised.
  if (fullscreen != model_->IsFullscreen()) model_->SetFullscreen(fullscreen);
  if (hidden || fullscreen) return;  // minimised: the size state is kept meanwhile
  if (maximized != model_->IsMaximized()) maximized ? model_->Maximize() : model_->Restore();
}

void X11Window::ShowSelectPopup(BrowserImpl* browser, const SelectPopup& popup, int world) {
  for (const ViewLayer& layer : CollectLayers(model_)) {
    if (layer.browser.get() != browser) continue;
    // Below the select, and never outside the page's own view.
    const int x = std::clamp(popup.bounds.x, 0, std::max(layer.rect.width - 1, 0));
    const int y = std::clamp(popup.bounds.y + popup.bounds.height, 0, std::max(layer.rect.height - 1, 0));
    CefRefPtr<CefMenuModel> menu =
        BuildSelectMenu(popup, new SelectMenuDelegate(weak_factory_.GetWeakPtr(), browser, world));
    model_->ShowMenu(menu, CefPoint(x_bounds_.x + layer.rect.x + x, x_bounds_.y + layer.rect.y + y),
                     CEF_MENU_ANCHOR_TOPLEFT);
    connection_->Flush();
    return;
  }
}

void X11Window::ChooseSelectOption(BrowserImpl* browser, int world, int index) {
  auto it = streams_.find(browser);
  if (it != streams_.end()) it->second->ChooseSelectOption(world, index);
}

void X11Window::SetNetWmState(bool on, const char* first, const char* second) {
  // For a window manager; without one the model's own bounds do the work.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid_;
  event.xclient.message_type = connection_->atom("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(connection_->atom(first));
  event.xclient.data.l[2] = second ? static_cast<long>(connection_->atom(second)) : 0;
  event.xclient.data.l[3] = 1;
  XSendEvent(display_, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11Window::SyncShowState() {
  if (!model_->shown() || model_->IsClosed()) {
    XUnmapWindow(display_, xid_);
    return;
  }
  if (model_->IsMinimized()) {
    // Only a window manager takes a window away (and gives it back from its
    // task bar). Without one the window stays on the screen, so the model
    // is given back at once rather than drawing nothing there for good.
    const std::string selection = "WM_S" + std::to_string(connection_->screen());
    if (XGetSelectionOwner(display_, connection_->atom(selection.c_str())) == 0) {
      PostUi([weak = weak_factory_.GetWeakPtr()] {
        X11Window* self = weak.get();
        if (!self || !self->model_->IsMinimized()) return;
        self->model_->Restore();
        self->model_->Activate();
      });
      return;
    }
    XIconifyWindow(display_, xid_, connection_->screen());
    return;
  }
  XMapRaised(display_, xid_);
  if (model_->IsMaximized() != wm_maximized_ || model_->IsFullscreen() != wm_fullscreen_) {
    wm_request_pending_ = true;
    wm_request_maximized_ = model_->IsMaximized();
    wm_request_fullscreen_ = model_->IsFullscreen();
    wm_request_deadline_ = std::chrono::steady_clock::now() + kWindowManagerAnswer;
  }
  SetNetWmState(model_->IsMaximized(), "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  SetNetWmState(model_->IsFullscreen(), "_NET_WM_STATE_FULLSCREEN");
}

// ---- pixels ----

void X11Window::UpdateStreams() {
  // Minimised, nothing is drawn: the streams and their last frames stay,
  // so the window is whole again the moment it is restored.
  if (model_->IsMinimized()) return;
  std::set<BrowserImpl*> drawn;
  waiting_for_pages_ = false;
  for (const ViewLayer& layer : CollectLayers(model_)) {
    if (!layer.browser) continue;
    if (!layer.browser->live()) {
      waiting_for_pages_ = true;
      continue;
    }
    drawn.insert(layer.browser.get());
    auto existing = streams_.find(layer.browser.get());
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

// ---- X events ----

void X11Window::OnXEvent(const XEvent& event) {
  // A close, a key the program takes as a command, or a click may end this
  // window before the handler returns; the connection outlives it.
  X11Connection* connection = connection_;
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) ScheduleRepaint();
      break;
    case MapNotify:
      mapped_ = true;
      if (iconified_ && model_->IsMinimized()) {
        // The window manager brought the minimised window back (its task
        // bar, its menu): the model is restored with it.
        iconified_ = false;
        model_->Restore();
        model_->Activate();
      }
      if (model_->IsActive()) XSetInputFocus(display_, xid_, RevertToParent, CurrentTime);
      ScheduleRepaint();
      break;
    case UnmapNotify:
      mapped_ = false;
      iconified_ = model_->IsMinimized();
      break;
    case ConfigureNotify:
      OnConfigure(event.xconfigure);
      break;
    case FocusIn:
    case FocusOut:
      // A grab (our own menu popup, a window manager's key binding) leaves
      // the focus where it was.
      if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab ||
          event.xfocus.detail == NotifyPointer) {
        break;
      }
      x_focused_ = event.type == FocusIn;
      if (input_context_) x_focused_ ? XSetICFocus(input_context_) : XUnsetICFocus(input_context_);
      if (x_focused_ && !model_->IsActive()) model_->Activate();
      SyncPageFocus();
      break;
    case PropertyNotify:
      if (event.xproperty.atom == connection_->atom("_NET_WM_STATE")) ReadNetWmState();
      break;
    case ButtonPress:
      OnButtonPress(event.xbutton);
      break;
    case ButtonRelease:
      OnButtonRelease(event.xbutton);
      break;
    case MotionNotify: {
      // Only the latest place of a burst of moves matters.
      XEvent latest = event;
      while (XCheckTypedWindowEvent(display_, xid_, MotionNotify, &latest)) {
      }
      OnMotion(latest.xmotion);
      break;
    }
    case EnterNotify:
      model_->SetPointerPosition(CefPoint(event.xcrossing.x, event.xcrossing.y));
      break;
    case LeaveNotify:
      if (event.xcrossing.mode == NotifyNormal) {
        model_->SetPointerPosition(std::nullopt);
        if (!captured_view_) SetHoveredPage(nullptr);
      }
      break;
    case KeyPress:
      OnKey(event.xkey, true);
      break;
    case KeyRelease:
      OnKey(event.xkey, false);
      break;
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == connection_->atom("WM_DELETE_WINDOW")) {
        // The close button: the model's close request, which the program may
        // refuse or finish later. Closing destroys this window: last call.
        CefRefPtr<CefWindow> keep = model_;
        keep->Close();
        return;
      }
      break;
    default:
      break;
  }
  connection->Flush();
}

void X11Window::OnConfigure(const XConfigureEvent& event) {
  int x = event.x;
  int y = event.y;
  if (!event.send_event) {
    // A real event's place is relative to the parent a window manager gave.
    Window child = 0;
    XTranslateCoordinates(display_, xid_, connection_->root(), 0, 0, &x, &y, &child);
  }
  const CefRect bounds(x, y, event.width, event.height);
  if (bounds == x_bounds_) return;
  x_bounds_ = bounds;
  if (bounds != model_->window_bounds()) model_->SetBounds(bounds);
}

void X11Window::SendMouse(const ViewLayer& layer, const char* type, int x, int y, const char* button, int buttons,
                          int click_count, unsigned int state, double delta_x, double delta_y) {
  // Whatever the pointer does over a page (a press with no move before it
  // too) makes the page hover what lies there: it is the page to tell when
  // the pointer goes.
  SetHoveredPage(layer.browser);
  json params = {{"type", type},
                 {"x", x - layer.rect.x},
                 {"y", y - layer.rect.y},
                 {"modifiers", DevToolsModifiers(EventFlagsForXState(state))},
                 {"button", button},
                 {"buttons", buttons},
                 {"clickCount", click_count}};
  if (std::strcmp(type, "mouseWheel") == 0) {
    params["deltaX"] = delta_x;
    params["deltaY"] = delta_y;
  }
  layer.browser->SendToPage("Input.dispatchMouseEvent", std::move(params));
}

void X11Window::StartMoveResize(const XButtonEvent& event, int direction) {
  // The window manager takes the pointer from here.
  XUngrabPointer(display_, event.time);
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = xid_;
  message.xclient.message_type = connection_->atom("_NET_WM_MOVERESIZE");
  message.xclient.format = 32;
  message.xclient.data.l[0] = event.x_root;
  message.xclient.data.l[1] = event.y_root;
  message.xclient.data.l[2] = direction;
  message.xclient.data.l[3] = static_cast<long>(event.button);
  message.xclient.data.l[4] = 1;  // a normal application
  XSendEvent(display_, connection_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
}

void X11Window::OnButtonPress(const XButtonEvent& event) {
  const CefPoint point(event.x, event.y);
  model_->SetPointerPosition(point);
  const std::vector<ViewLayer> layers = CollectLayers(model_);
  if (event.button >= 4 && event.button <= 7) {
    const ViewLayer* layer = PageLayerAt(layers, point);
    if (!layer) return;
    const double dy = event.button == 4 ? -kWheelStep : event.button == 5 ? kWheelStep : 0;
    const double dx = event.button == 6 ? -kWheelStep : event.button == 7 ? kWheelStep : 0;
    SendMouse(*layer, "mouseWheel", event.x, event.y, "none", HeldButtons(event.state), 0, event.state, dx, dy);
    return;
  }
  const bool same_place = std::abs(event.x - last_press_x_) <= kDoubleClickSlop &&
                          std::abs(event.y - last_press_y_) <= kDoubleClickSlop;
  click_count_ = (event.button == last_press_button_ && same_place && event.time - last_press_time_ <= kDoubleClickMs)
                     ? click_count_ + 1
                     : 1;
  last_press_time_ = event.time;
  last_press_button_ = event.button;
  last_press_x_ = event.x;
  last_press_y_ = event.y;

  CefRefPtr<CefWindowDelegate> delegate = model_->window_delegate();
  const bool frameless = delegate && delegate->IsFrameless(model_);
  if (event.button == Button1 && frameless) {
    const bool resizable = !model_->IsMaximized() && !model_->IsFullscreen() &&
                           (!delegate || delegate->CanResize(model_));
    const int direction = resizable ? ResizeDirectionAt(CefSize(model_->window_bounds().width,
                                                                model_->window_bounds().height),
                                                        point, kResizeBorder)
                                    : -1;
    if (direction >= 0) {
      StartMoveResize(event, direction);
      return;
    }
    if (InDraggableRegion(model_->draggable_regions(), point)) {
      if (click_count_ == 2) {
        model_->IsMaximized() ? model_->Restore() : model_->Maximize();
      } else if (!model_->IsMaximized() && !model_->IsFullscreen()) {
        StartMoveResize(event, 8);
      }
      return;
    }
  }
  const ViewLayer* layer = PageLayerAt(layers, point);
  if (!layer) return;
  captured_view_ = layer->view;
  if (model_->focused_view() != layer->view) layer->view->RequestFocus();
  SyncPageFocus();
  SendMouse(*layer, "mousePressed", event.x, event.y, ButtonName(event.button),
            HeldButtons(event.state) | ButtonBit(event.button), click_count_, event.state);
}

void X11Window::OnButtonRelease(const XButtonEvent& event) {
  if (event.button >= 4 && event.button <= 7) return;
  const CefPoint point(event.x, event.y);
  const std::vector<ViewLayer> layers = CollectLayers(model_);
  const ViewLayer* target = nullptr;
  for (const ViewLayer& layer : layers) {
    if (layer.browser && layer.view == captured_view_) target = &layer;
  }
  if (!target) target = PageLayerAt(layers, point);
  const int held = HeldButtons(event.state) & ~ButtonBit(event.button);
  if (held == 0) captured_view_ = nullptr;
  if (!target) return;
  SendMouse(*target, "mouseReleased", event.x, event.y, ButtonName(event.button), held, click_count_, event.state);
}

void X11Window::AskPageCursor() {
  const ViewLayer* layer = nullptr;
  const std::vector<ViewLayer> layers = CollectLayers(model_);
  layer = PageLayerAt(layers, last_pointer_);
  if (!layer || !layer->browser->live()) return;
  if (cursor_question_out_) {
    cursor_question_again_ = true;
    return;
  }
  cursor_question_out_ = true;
  layer->browser->SendToPage(
      "Runtime.evaluate",
      {{"expression", CursorQuery(last_pointer_.x - layer->rect.x, last_pointer_.y - layer->rect.y)},
       {"returnByValue", true}},
      [weak = weak_factory_.GetWeakPtr()](bool ok, const json& result) {
        X11Window* self = weak.get();
        if (!self) return;
        self->cursor_question_out_ = false;
        const json value = ok && result.contains("result") ? result["result"].value("value", json()) : json();
        self->page_cursor_shape_ = value.is_string() ? CursorShapeFor(value.get<std::string>()) : 0;
        self->UpdateCursor(self->last_pointer_.x, self->last_pointer_.y);
        self->connection_->Flush();
        if (self->cursor_question_again_) {
          self->cursor_question_again_ = false;
          self->AskPageCursor();
        }
      });
}

void X11Window::OnMotion(const XMotionEvent& event) {
  const CefPoint point(event.x, event.y);
  model_->SetPointerPosition(point);
  last_pointer_ = point;
  UpdateCursor(event.x, event.y);
  if (!captured_view_) AskPageCursor();
  const std::vector<ViewLayer> layers = CollectLayers(model_);
  const ViewLayer* target = nullptr;
  if (captured_view_) {
    for (const ViewLayer& layer : layers) {
      if (layer.browser && layer.view == captured_view_) target = &layer;
    }
  }
  if (!target) target = PageLayerAt(layers, point);
  if (!captured_view_) SetHoveredPage(target ? target->browser : nullptr);
  if (!target) return;
  const unsigned int held = event.state & (Button1Mask | Button2Mask | Button3Mask);
  const char* button = (held & Button1Mask) ? "left" : (held & Button3Mask) ? "right" : (held & Button2Mask) ? "middle"
                                                                                                                : "none";
  SendMouse(*target, "mouseMoved", event.x, event.y, button, HeldButtons(event.state), 0, event.state);
}

void X11Window::UpdateCursor(int x, int y) {
  CefRefPtr<CefWindowDelegate> delegate = model_->window_delegate();
  int direction = -1;
  if (delegate && delegate->IsFrameless(model_) && !model_->IsMaximized() && !model_->IsFullscreen()) {
    direction = ResizeDirectionAt(CefSize(model_->window_bounds().width, model_->window_bounds().height),
                                  CefPoint(x, y), kResizeBorder);
  }
  Cursor cursor = 0;
  const unsigned int shape = direction >= 0 ? kEdgeCursorShapes[direction] : page_cursor_shape_;
  if (shape) {
    auto it = cursors_.find(static_cast<int>(shape));
    if (it == cursors_.end()) it = cursors_.emplace(static_cast<int>(shape), XCreateFontCursor(display_, shape)).first;
    cursor = it->second;
  }
  if (cursor == current_cursor_) return;
  current_cursor_ = cursor;
  if (cursor) {
    XDefineCursor(display_, xid_, cursor);
  } else {
    XUndefineCursor(display_, xid_);
  }
}

void X11Window::InsertText(const std::string& text) {
  CefRefPtr<CefView> focused = model_->focused_view();
  CefRefPtr<CefBrowserView> browser_view = focused ? focused->AsBrowserView() : nullptr;
  CefRefPtr<BrowserImpl> browser = browser_view ? browser_view->browser_impl() : nullptr;
  if (browser && browser->live()) browser->SendToPage("Input.insertText", {{"text", text}});
}

void X11Window::OnKey(const XKeyEvent& event, bool pressed) {
  XKeyEvent copy = event;
  KeySym keysym = NoSymbol;
  char typed[64] = {0};
  if (pressed && input_context_) {
    Status status = XLookupNone;
    const int length = Xutf8LookupString(input_context_, &copy, typed, sizeof(typed) - 1, &keysym, &status);
    if (status == XLookupChars) {
      // Composed text with no key of its own (a dead key's result, an input
      // method's commit).
      InsertText(std::string(typed, static_cast<size_t>(std::max(length, 0))));
      return;
    }
    if (status != XLookupKeySym && status != XLookupBoth) return;  // the input method keeps it
  } else {
    XLookupString(&copy, typed, sizeof(typed) - 1, &keysym, nullptr);
  }
  const KeySym unshifted = XLookupKeysym(&copy, 0);
  DesktopKey key = DesktopKeyFor(keysym, unshifted);
  const uint32_t flags = EventFlagsForXState(event.state);
  // With Control or Alt held a key is a command, not typing.
  if (flags & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN)) key.text.clear();

  CefKeyEvent cef_event;
  cef_event.type = pressed ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
  cef_event.modifiers = flags;
  cef_event.windows_key_code = key.windows_key_code;
  cef_event.native_key_code = static_cast<int>(event.keycode);
  if (key.text.size() == 1) cef_event.character = cef_event.unmodified_character = key.text[0];

  CefRefPtr<CefView> focused = model_->focused_view();
  CefRefPtr<CefBrowserView> browser_view = focused ? focused->AsBrowserView() : nullptr;
  CefRefPtr<BrowserImpl> browser = browser_view ? browser_view->browser_impl() : nullptr;
  if (!browser || !browser->live()) {
    // No page has the focus: the window's own key handling.
    if (CefRefPtr<CefWindowDelegate> delegate = model_->window_delegate()) delegate->OnKeyEvent(model_, cef_event);
    return;
  }
  // The client's keyboard handler sees the key before the page does.
  CefRefPtr<CefClient> client = browser->GetClient();
  if (CefRefPtr<CefKeyboardHandler> handler = client ? client->GetKeyboardHandler() : nullptr) {
    bool is_shortcut = false;
    const bool taken = handler->OnPreKeyEvent(browser.get(), cef_event, nullptr, &is_shortcut);
    if (pressed) {
      LOG(INFO) << "key " << cef_event.windows_key_code << " (modifiers " << cef_event.modifiers
                << ") to the keyboard handler: " << (taken ? "taken" : "on to the page");
    }
    if (taken) return;
  }
  if (!browser->live()) return;
  json params = {{"type", !pressed ? "keyUp" : key.text.empty() ? "rawKeyDown" : "keyDown"},
                 {"modifiers", DevToolsModifiers(flags)},
                 {"windowsVirtualKeyCode", key.windows_key_code},
                 {"nativeVirtualKeyCode", static_cast<int>(event.keycode)},
                 {"key", key.key},
                 {"code", key.code}};
  if (pressed && !key.text.empty()) {
    params["text"] = key.text;
    params["unmodifiedText"] = key.text;
  }
  browser->SendToPage("Input.dispatchKeyEvent", std::move(params));
}

}  // namespace cef_engine
