// The shown menu of a desktop window as X popups: one row per visible item
// (labels in UTF-8, any script the system's fonts have; separators as lines,
// never at the start or end of a menu nor two in a row; disabled items
// greyed; check marks and radio dots drawn as marks), hanging from the point
// the menu was asked for by its top-left corner, or by its top-right one for
// a menu that hangs from a button's right edge (the toolbar's main menu),
// light or dark as the application's chrome colour scheme is. A submenu
// opens beside the row it belongs to (on the other side where the screen
// ends), as the pointer rests on that row or with → or Enter; its parent
// stays open, and ← or Escape closes it again.
// The popups hold the pointer and the keyboard while open: a click (press
// and release on a popup) on an enabled command runs it through the menu's
// delegate and closes the menu, as does Enter on the row chosen with ↑ and
// ↓; a click outside, or Escape on the first level, closes it without a
// command.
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
    size_t index;  // in the level's model
    int y;
    int height;
    bool separator;
  };
  // One open popup: the menu itself, then each submenu opened from the one
  // before it.
  struct Level {
    CefRefPtr<CefMenuModel> model;
    Window xid = 0;
    XftDraw* draw = nullptr;
    std::vector<Row> rows;
    CefRect bounds;  // on the screen, inside the border
    int hovered = -1;
  };
  // Opens `model` as a new last level. A submenu (`beside` a parent row's
  // screen rectangle) goes to the right of it, or to its left where the
  // screen ends; the first level hangs from at_ by anchor_.
  void OpenLevel(CefRefPtr<CefMenuModel> model, const CefRect* beside);
  // Closes every level after `keep`.
  void CloseLevelsAfter(size_t keep);
  void Draw(const Level& level);
  // The level and the row (-1 for none) at a screen point; false outside
  // every level.
  bool Find(int x_root, int y_root, size_t* level, int* row) const;
  void Hover(size_t level, int row);
  // Opens the submenu of a row, its first row chosen when `keyboard`.
  void OpenSubmenu(size_t level, int row, bool keyboard);
  void Choose(size_t level, int row);
  // ↑ / ↓ on the last level: the next enabled row that way, round the end.
  void Step(int direction);
  bool Selectable(const Level& level, int row) const;
  int TextWidth(const std::string& text);
  void DrawText(const Level& level, unsigned long color, int x, int baseline, const std::string& text);

  X11Connection* connection_;
  Display* display_;
  CefWindow* window_;  // owns the X11Window that owns this popup
  CefRefPtr<CefMenuModel> root_;
  CefPoint at_;
  cef_menu_anchor_position_t anchor_;
  const MenuPalette colors_;  // light or dark, fixed while open
  GC gc_ = nullptr;
  // Labels in any script through Xft; X's core font where Xft finds none.
  std::unique_ptr<X11Text> text_;
  XFontStruct* font_ = nullptr;
  std::vector<std::unique_ptr<Level>> levels_;  // never empty while open
  bool pressed_inside_ = false;  // a press on a popup since it opened
};

}  // namespace cef_engine
