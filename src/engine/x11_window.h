// X11Window: a top-level window of the layout model as a real X window. It
// shows what the model places (each drawn page streamed from its Chromium at
// its view's bounds, background fills, overlays on top), repainting only when
// a frame or the layout changed; it turns the person's input into the page's
// input (pointer to the page under it, keys to the focused view's page after
// the client's keyboard handler), and keeps the window's frame behaviour:
// the model's title, icon, size and show state; moving and resizing through
// the drag regions and the edges (_NET_WM_MOVERESIZE, for the window
// manager); the close button as the model's close request; the shown menu
// as a popup (x11_menu.h), and a page's select list as one too
// (x11_select_popup.h). A maximise or fullscreen the window manager did on
// its own comes back into the model through _NET_WM_STATE. Only the page
// with the keyboard focus acts focused, and none while the X window has no
// focus, so unseen pages blink no caret. Keys pass the input method, whose
// composed text goes to the focused page as inserted text.
//
// Three files hold its three concerns: x11_window.cc keeps the X window in
// step with the model, x11_window_paint.cc composes its pixels, and
// x11_window_input.cc turns pointer and keys into the pages' input.
//
// Made by CefWindow::CreateTopLevelWindow through the native window factory
// (x11_desktop.cc) and destroyed when the model window closes. UI thread.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cef_window.h"
#include "engine/desktop_layers.h"
#include "engine/x11_connection.h"
#include "engine/x11_menu.h"
#include "engine/x11_page_stream.h"
#include "engine/x11_shm_canvas.h"
#include "platform/weak_ptr.h"

namespace cef_engine {

class X11Window : public NativeWindowPeer, public X11EventSink {
 public:
  X11Window(X11Connection* connection, CefWindow* model);
  ~X11Window() override;

  // NativeWindowPeer:
  void OnModelChanged(Change change) override;
  void* Handle() override { return reinterpret_cast<void*>(xid_); }
  bool ComposePicture(const CefRect& rect, const std::function<bool(CefView* view)>& skip,
                      BgrxFrame* picture) override;
  // X11EventSink:
  void OnXEvent(const XEvent& event) override;

  Window xid() const { return xid_; }
  uint64_t paints() const { return paints_; }
  // When the newest frame painted so far came off the connection (the part
  // of a frame's latency that is this window's: decode, compose, put).
  std::chrono::steady_clock::time_point painted_frame_arrived_at() const { return painted_frame_arrived_at_; }
  // The option a person chose from a page's select list.
  void ChooseSelectOption(BrowserImpl* browser, int world, int index);
  // The colour last painted at a window point, as 0xRRGGBB; -1 outside.
  long PaintedPixel(int x, int y) const;

 private:
  // In step with the model (x11_window.cc).
  void SyncBounds();
  void SyncTitle();
  void SyncIcon();
  void SyncShowState();
  void SetNetWmState(bool on, const char* first, const char* second = nullptr);
  void SyncMenu();
  // A window manager's maximise, restore or fullscreen (its own title bar,
  // a shortcut) read back from _NET_WM_STATE into the model.
  void ReadNetWmState();
  void OnConfigure(const XConfigureEvent& event);

  // Pixels (x11_window_paint.cc).
  // Starts streams for the drawn pages, ends those no longer drawn.
  void UpdateStreams();
  // The whole window, or only `damage` (window coordinates), is sent to X
  // at the next paint.
  void ScheduleRepaint();
  void ScheduleRepaint(const CefRect& damage);
  // A page's new frame: the rows of its view that the frame changed.
  void OnPageFrame(BrowserImpl* browser);
  void Paint();
  // Composes the window's views from the frames held (not those `skip`
  // names, when given) into pixels whose first one is the window point
  // `origin`, rows `row_pixels` wide; only `clip` is touched. Layers under
  // the topmost one that hides all of `clip` are not drawn: a repaint of a
  // page's rectangle costs one copy of its frame, not every fill beneath.
  void Compose(uint8_t* pixels, int row_pixels, const CefPoint& origin, const CefRect& clip,
               const std::function<bool(CefView*)>& skip);
  // The frame a page layer shows now; null with none yet, or while the
  // page's pictures are held.
  const BgrxFrame* ShownFrame(const ViewLayer& layer) const;

  // Input (x11_window_input.cc).
  void OnButtonPress(const XButtonEvent& event);
  void OnButtonRelease(const XButtonEvent& event);
  void OnMotion(const XMotionEvent& event);
  void OnKey(const XKeyEvent& event, bool pressed);
  // Text the input method composed, for the focused page.
  void InsertText(const std::string& text);
  // Pointer input to the page of `layer`, at a window point; that page is
  // the hovered one from then on.
  void SendMouse(const ViewLayer& layer, const char* type, int x, int y, const char* button, int buttons,
                 int click_count, unsigned int state, double delta_x = 0, double delta_y = 0);
  void StartMoveResize(const XButtonEvent& event, int direction);
  void UpdateCursor(int x, int y);
  // Asks the page under the pointer which cursor it shows there; one
  // question at a time, the latest place asked again when it comes back.
  void AskPageCursor();
  // The page under the pointer; the one it leaves is told so.
  void SetHoveredPage(CefRefPtr<BrowserImpl> page);
  // The pointer goes to something else (a popup's grab): a page holding a
  // pressed button gets its release, the hovered page its leave, so no
  // button keeps a pressed or hover look.
  void LeavePages();
  // A popup's grab ended: the pointer is wherever the person left it, which
  // no page heard of while the popup held it. The page under it now is told
  // where it is (its hover look comes back there, and only there); with the
  // pointer outside the window, no page hovers.
  void RejoinPointer();
  // Only the page with the window's keyboard focus acts focused (its caret
  // blinks, it gets focus events), and none while X gives the window no
  // keyboard focus.
  void SyncPageFocus();
  // A page's select was pressed: its options as a menu below it.
  void ShowSelectPopup(BrowserImpl* browser, const SelectPopup& popup, int world);

  X11Connection* connection_;
  CefWindow* model_;  // owns this peer
  Display* display_;
  Window xid_ = 0;
  GC gc_ = nullptr;
  int gate_observer_ = 0;  // repaints when a page's pictures are let through
  XIC input_context_ = nullptr;  // null without an input method
  CefRect x_bounds_;  // the bounds X last reported or was asked for
  bool mapped_ = false;
  // Unmapped by the window manager for the model's minimise: a map after it
  // is the window manager's restore.
  bool iconified_ = false;
  X11Canvas canvas_;
  std::map<BrowserImpl*, std::unique_ptr<PageStream>> streams_;
  bool repaint_posted_ = false;
  CefRect damage_;  // empty: nothing to send; the whole window when it is
  bool waiting_for_pages_ = false;
  uint64_t paints_ = 0;
  std::chrono::steady_clock::time_point pending_frame_arrived_at_;
  std::chrono::steady_clock::time_point painted_frame_arrived_at_;

  // Pointer state: the page a pressed button belongs to until it is released,
  // and the last press for double-click counting.
  CefRefPtr<CefView> captured_view_;
  CefRefPtr<BrowserImpl> hovered_page_;  // told of the pointer's moves
  Time last_press_time_ = 0;
  unsigned int last_press_button_ = 0;
  int last_press_x_ = 0;
  int last_press_y_ = 0;
  int click_count_ = 0;
  Cursor current_cursor_ = 0;
  unsigned int page_cursor_shape_ = 0;  // an X font cursor; 0 the default arrow
  bool cursor_question_out_ = false;
  bool cursor_question_again_ = false;
  CefPoint last_pointer_;
  std::map<int, Cursor> cursors_;
  // _NET_WM_STATE as last read, and the model's last request of it.
  bool wm_maximized_ = false;
  bool wm_fullscreen_ = false;
  bool wm_request_pending_ = false;
  bool wm_request_maximized_ = false;
  bool wm_request_fullscreen_ = false;
  std::chrono::steady_clock::time_point wm_request_deadline_;
  bool x_focused_ = false;  // X gives this window the keyboard
  CefRefPtr<BrowserImpl> focused_page_;  // the page told it is focused
  int focused_page_generation_ = 0;       // and which of its pages was told
  std::unique_ptr<X11MenuPopup> menu_;  // the model's shown menu, while there is one

  platform::WeakPtrFactory<X11Window> weak_factory_{this};  // last
};

// Runs after every paint of a desktop window (tests and benchmarks watch
// frames arrive). Null clears it. UI thread.
void SetDesktopPaintObserver(std::function<void(CefWindow* window)> observer);

}  // namespace cef_engine
