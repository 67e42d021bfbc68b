// The shown menu of a desktop window as an X popup: one row per visible item
// (labels in UTF-8, any script the system's fonts have)
// (separators as lines, disabled items greyed, check and radio marks, a sub-
// menu opens in place of its parent), hanging from the point the menu was
// asked for by its top-left corner, or by its top-right one for a menu that
// hangs from a button's right edge (the toolbar's main menu), light or dark
// as the application's chrome colour scheme is.
// The popup holds the pointer and the keyboard while open: a click (press
// and release on the popup) on an enabled command runs it through the menu's delegate and closes the menu;
// a click outside, or Escape, closes it without a command.
//
// Made and destroyed by X11Window as the model's shown menu comes and goes;
// closing goes through CefWindow::CancelMenu, which destroys the popup, so
// every handler ends with that call. UI thread.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cef_window.h"
#include "engine/x11_connection.h"
#include "engine/x11_text.h"

namespace cef_engine {

struct MenuPalette {
  unsigned long background;
  unsigned long hover;
  unsigned long text;
  unsigned long disabled;
  unsigned long line;
};

class X11MenuPopup : public X11EventSink {
 public:
  X11MenuPopup(X11Connection* connection, CefWindow* window, CefRefPtr<CefMenuModel> menu, const CefPoint& at,
               cef_menu_anchor_position_t anchor = CEF_MENU_ANCHOR_TOPLEFT);
  ~X11MenuPopup() override;

  CefRefPtr<CefMenuModel> menu() const { return root_; }
  void OnXEvent(const XEvent& event) override;

 private:
  struct Row {
    size_t index;  // in the current model
    int y;
    int height;
    bool separator;
  };
  void Build();
  void Draw();
  int RowAt(int y) const;
  void Choose(int row);
  int TextWidth(const std::string& text);
  void DrawText(unsigned long color, int x, int baseline, const std::string& text);

  X11Connection* connection_;
  Display* display_;
  CefWindow* window_;  // owns the X11Window that owns this popup
  CefRefPtr<CefMenuModel> root_;
  CefRefPtr<CefMenuModel> current_;
  CefPoint at_;
  cef_menu_anchor_position_t anchor_;
  const MenuPalette colors_;  // light or dark, fixed while open
  Window xid_ = 0;
  GC gc_ = nullptr;
  // Labels in any script through Xft; X's core font where Xft finds none.
  std::unique_ptr<X11Text> text_;
  XftDraw* draw_ = nullptr;
  XFontStruct* font_ = nullptr;
  std::vector<Row> rows_;
  int width_ = 0;
  int height_ = 0;
  int hovered_ = -1;
  bool pressed_inside_ = false;  // a press on the popup since it opened
};

}  // namespace cef_engine
