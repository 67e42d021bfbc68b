#include "engine/x11_menu.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>

#include "engine/cef_request_context.h"


namespace cef_engine {
namespace {

constexpr int kRowHeight = 24;
constexpr int kSeparatorHeight = 9;
constexpr int kPaddingX = 24;
constexpr int kMinWidth = 160;

// The application's colour scheme for its own chrome (the global request
// context's, as CefRequestContext::SetChromeColorScheme left it) picks the
// palette; "system" is light, as the engine reads no desktop theme.
const MenuPalette& PaletteInForce() {
  static const MenuPalette kLight{0xFFFFFF, 0xDCE6FA, 0x202020, 0xA0A0A0, 0xD0D0D0};
  static const MenuPalette kDark{0x2B2B2E, 0x3D4A66, 0xE8E8E8, 0x7A7A7E, 0x48484C};
  CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext();
  return global && global->GetChromeColorSchemeVariant() == CEF_COLOR_VARIANT_DARK ? kDark : kLight;
}

// Menu labels mark their access key with '&' ("&&" is a plain '&').
std::string Shown(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

}  // namespace

X11MenuPopup::X11MenuPopup(X11Connection* connection, CefWindow* window, CefRefPtr<CefMenuModel> menu,
                           const CefPoint& at, cef_menu_anchor_position_t anchor)
    : connection_(connection),
      display_(connection->display()),
      window_(window),
      root_(menu),
      current_(menu),
      at_(at),
      anchor_(anchor),
      colors_(PaletteInForce()) {
  text_ = std::make_unique<X11Text>(display_, connection_->screen());
  if (!text_->ok()) font_ = XLoadQueryFont(display_, "fixed");
  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  attributes.background_pixel = colors_.background;
  attributes.border_pixel = colors_.line;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
  xid_ = XCreateWindow(display_, connection_->root(), at.x, at.y, kMinWidth, kRowHeight, 1, CopyFromParent,
                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask,
                       &attributes);
  gc_ = XCreateGC(display_, xid_, 0, nullptr);
  if (font_) XSetFont(display_, gc_, font_->fid);
  if (text_->ok()) {
    draw_ = XftDrawCreate(display_, xid_, DefaultVisual(display_, connection_->screen()),
                          DefaultColormap(display_, connection_->screen()));
  }
  connection_->AddSink(xid_, this);
  Build();
  XMapRaised(display_, xid_);
  // Clicks anywhere come here while the menu is open, so one outside closes it.
  XGrabPointer(display_, xid_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
               GrabModeAsync, None, None, CurrentTime);
  XGrabKeyboard(display_, xid_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  connection_->Flush();
}

X11MenuPopup::~X11MenuPopup() {
  connection_->RemoveSink(xid_);
  XUngrabPointer(display_, CurrentTime);
  XUngrabKeyboard(display_, CurrentTime);
  if (draw_) XftDrawDestroy(draw_);
  text_.reset();
  if (font_) XFreeFont(display_, font_);
  XFreeGC(display_, gc_);
  XDestroyWindow(display_, xid_);
  connection_->Flush();
}

void X11MenuPopup::Build() {
  rows_.clear();
  hovered_ = -1;
  int y = 4;
  int widest = 0;
  for (size_t i = 0; i < current_->GetCount(); ++i) {
    const cef_menu_item_type_t type = current_->GetTypeAt(i);
    const int id = current_->GetCommandIdAt(i);
    if (type != MENUITEMTYPE_SEPARATOR && !current_->IsVisible(id)) continue;
    const bool separator = type == MENUITEMTYPE_SEPARATOR;
    const int height = separator ? kSeparatorHeight : kRowHeight;
    rows_.push_back({i, y, height, separator});
    y += height;
    if (!separator) widest = std::max(widest, TextWidth(Shown(current_->GetLabelAt(i).ToString())));
  }
  width_ = std::max(kMinWidth, widest + 2 * kPaddingX + 16);
  height_ = std::max(y + 4, kRowHeight);
  // Kept on the screen: a menu asked for near an edge opens inward.
  const int screen_width = DisplayWidth(display_, connection_->screen());
  const int screen_height = DisplayHeight(display_, connection_->screen());
  // A submenu, drawn in place of its parent, keeps its parent's corner.
  const int left = anchor_ == CEF_MENU_ANCHOR_TOPRIGHT ? at_.x - width_ - 2 : at_.x;  // 2: the border
  const int x = std::max(0, std::min(left, screen_width - width_ - 2));
  const int top = std::max(0, std::min(at_.y, screen_height - height_ - 2));
  XMoveResizeWindow(display_, xid_, x, top, width_, height_);
  Draw();
}

void X11MenuPopup::Draw() {
  XSetForeground(display_, gc_, colors_.background);
  XFillRectangle(display_, xid_, gc_, 0, 0, width_, height_);
  const int ascent = font_ ? font_->ascent : text_->ascent();
  const int descent = font_ ? font_->descent : text_->descent();
  for (size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    if (row.separator) {
      XSetForeground(display_, gc_, colors_.line);
      XDrawLine(display_, xid_, gc_, 8, row.y + row.height / 2, width_ - 8, row.y + row.height / 2);
      continue;
    }
    const bool enabled = current_->IsEnabledAt(row.index);
    if (static_cast<int>(r) == hovered_ && enabled) {
      XSetForeground(display_, gc_, colors_.hover);
      XFillRectangle(display_, xid_, gc_, 2, row.y, width_ - 4, row.height);
    }
    const unsigned long color = enabled ? colors_.text : colors_.disabled;
    const int baseline = row.y + (row.height + ascent - descent) / 2;
    const cef_menu_item_type_t type = current_->GetTypeAt(row.index);
    if ((type == MENUITEMTYPE_CHECK || type == MENUITEMTYPE_RADIO) && current_->IsCheckedAt(row.index)) {
      DrawText(color, 8, baseline, type == MENUITEMTYPE_CHECK ? "x" : "*");
    }
    DrawText(color, kPaddingX, baseline, Shown(current_->GetLabelAt(row.index).ToString()));
    if (type == MENUITEMTYPE_SUBMENU) DrawText(color, width_ - 16, baseline, ">");
  }
  connection_->Flush();
}

int X11MenuPopup::TextWidth(const std::string& text) {
  if (font_) return XTextWidth(font_, text.c_str(), static_cast<int>(text.size()));
  return text_->ok() ? text_->Width(text) : 8 * static_cast<int>(text.size());
}

void X11MenuPopup::DrawText(unsigned long color, int x, int baseline, const std::string& text) {
  if (draw_) {
    text_->Draw(draw_, color, x, baseline, text);
    return;
  }
  XSetForeground(display_, gc_, color);
  XDrawString(display_, xid_, gc_, x, baseline, text.c_str(), static_cast<int>(text.size()));
}

int X11MenuPopup::RowAt(int y) const {
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (!rows_[r].separator && y >= rows_[r].y && y < rows_[r].y + rows_[r].height) return static_cast<int>(r);
  }
  return -1;
}

void X11MenuPopup::Choose(int row) {
  const size_t index = rows_[row].index;
  if (!current_->IsEnabledAt(index)) return;
  if (current_->GetTypeAt(index) == MENUITEMTYPE_SUBMENU) {
    if (CefRefPtr<CefMenuModel> sub = current_->GetSubMenuAt(index)) {
      current_ = sub;
      Build();
    }
    return;
  }
  // Everything needed after the command is taken now: closing destroys this.
  const int command_id = current_->GetCommandIdAt(index);
  CefRefPtr<CefMenuModel> root = root_;
  CefRefPtr<CefMenuModel> chosen_in = current_;
  CefRefPtr<CefWindow> window = window_;
  if (CefRefPtr<CefMenuModelDelegate> delegate = root->GetDelegate()) delegate->ExecuteCommand(chosen_in, command_id, 0);
  if (window->shown_menu() == root) window->CancelMenu();
}

void X11MenuPopup::OnXEvent(const XEvent& event) {
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) Draw();
      break;
    case MotionNotify: {
      const bool inside = event.xmotion.x >= 0 && event.xmotion.x < width_;
      const int row = inside ? RowAt(event.xmotion.y) : -1;
      if (row != hovered_) {
        hovered_ = row;
        Draw();
      }
      break;
    }
    case ButtonPress: {
      const bool inside = event.xbutton.x >= 0 && event.xbutton.x < width_ && event.xbutton.y >= 0 &&
                          event.xbutton.y < height_;
      if (!inside) {
        CefRefPtr<CefWindow> window = window_;
        window->CancelMenu();  // destroys this
        return;
      }
      pressed_inside_ = true;
      break;
    }
    case ButtonRelease: {
      // The release of the press that opened the menu (a right-click opens
      // it on the press) chooses nothing, wherever the pointer is.
      if (!pressed_inside_) break;
      const bool inside = event.xbutton.x >= 0 && event.xbutton.x < width_ && event.xbutton.y >= 0 &&
                          event.xbutton.y < height_;
      const int row = inside ? RowAt(event.xbutton.y) : -1;
      if (row >= 0) Choose(row);  // may destroy this
      return;
    }
    case KeyPress: {
      XKeyEvent copy = event.xkey;
      if (XLookupKeysym(&copy, 0) == XK_Escape) {
        CefRefPtr<CefWindow> window = window_;
        window->CancelMenu();  // destroys this
        return;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace cef_engine
