#include "engine/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "engine/browser_impl.h"
#include "engine/closure_task.h"
#include "engine/page_frame_gate.h"
#include "engine/window_picture.h"

// The X window kept in step with the view model: made and ended with the
// model window; its bounds, title, icon, show state and menu follow the
// model's changes, and what the window manager does on its own (a move, a
// maximise, a restore from its task bar) goes back into the model. X events
// arrive here and go on to the pixels (x11_window_paint.cc) and the input
// (x11_window_input.cc) of the window.

namespace cef_engine {
namespace {

// How long a window manager may take to carry out a state request before
// its _NET_WM_STATE counts as its own decision again.
constexpr std::chrono::milliseconds kWindowManagerAnswer{1000};

}  // namespace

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
  gate_observer_ = AddPageFrameGateObserver([weak = weak_factory_.GetWeakPtr()] {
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
  RemovePageFrameGateObserver(gate_observer_);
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

}  // namespace cef_engine
