#include "engine/x11_window.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <cstring>

#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"
#include "engine/x11_keys.h"
#include "engine/x11_select_popup.h"

// The window's input: pointer presses, moves and the wheel to the page
// under the pointer (or the page holding a pressed button), keys to the
// focused page after the client's keyboard handler, the input method's
// composed text, moves and resizes by the drag regions and the edges, the
// cursor the page shows, which page hovers and which acts focused, and a
// page's select list shown as the window's menu.

namespace cef_engine {
namespace {

using json = nlohmann::json;

// Width of the band along a frameless window's edges that resizes it.
constexpr int kResizeBorder = 5;
// Two presses of one button this close in time and place make a double click.
constexpr Time kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;
// One notch of a wheel, in the pixels a page scrolls.
constexpr double kWheelStep = 100.0;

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
  // A page made again is a new page to Chromium: it is focused anew.
  if (page == focused_page_ && (!page || page->page_generation() == focused_page_generation_)) return;
  if (focused_page_ && focused_page_->live()) {
    focused_page_->SendToPage("Emulation.setFocusEmulationEnabled", {{"enabled", false}});
  }
  focused_page_ = page;
  focused_page_generation_ = page ? page->page_generation() : 0;
  if (page) page->SendToPage("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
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
  browser->SendKeyToPage(std::move(params), flags);
}

}  // namespace cef_engine
