/*
 * Shows a menu model as a stack of borderless X windows, one for each open level, and runs it from
 * pointer and keyboard input. The first level grabs both devices, so input arrives there and is
 * matched to a level by its screen position, or goes to the deepest level for keys. Hovering or
 * stepping changes a level's highlighted row, and choosing a row either opens its submenu or runs
 * its command. Cancelling through the window destroys the popup, so code that may cancel must not
 * touch members afterwards.
 */
#include "engine/x11_menu.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>

#include "engine/cef_request_context.h"

namespace cef_engine {
namespace {

// Sizes are in pixels. OpenLevel lays rows out with them and Draw and Find reuse the stored
// positions, so drawing and hit testing agree.
constexpr int kRowHeight = 24;
constexpr int kSeparatorHeight = 9;
constexpr int kPaddingX = 24;
constexpr int kPaddingY = 4;
constexpr int kMinWidth = 160;
constexpr int kBorder = 1;

// The application's colour scheme for its own chrome (the global request
// context's, as CefRequestContext::SetChromeColorScheme left it) picks the
// palette; "system" is light, as the engine reads no desktop theme.
const MenuPalette& PaletteInForce() {
  static const MenuPalette kLight{0xFFFFFF, 0xDCE6FA, 0x202020, 0xA0A0A0, 0xD0D0D0};
  static const MenuPalette kDark{0x2B2B2E, 0x3D4A66, 0xE8E8E8, 0x7A7A7E, 0x48484C};
  CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext();
  // Without a global context the light palette is used. The popup picks its palette once, when
  // constructed, so a scheme changed while it is open shows in the next menu.
  return global && global->GetChromeColorSchemeVariant() == CEF_COLOR_VARIANT_DARK ? kDark : kLight;
}

// Menu labels mark their access key with '&' ("&&" is a plain '&').
std::string Shown(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    // Skips the marker and keeps what follows: "Save &As" shows as "Save As" and "A && B" as "A &
    // B". A lone '&' at the very end is kept.
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

}  // namespace

// The font and graphics context must exist before OpenLevel, which measures labels and draws. The
// grabs come after it because a grab needs a viewable window.
X11MenuPopup::X11MenuPopup(X11Connection* connection, CefWindow* window, CefRefPtr<CefMenuModel> menu,
                           const CefPoint& at, cef_menu_anchor_position_t anchor)
    : connection_(connection),
      display_(connection->display()),
      window_(window),
      root_(menu),
      at_(at),
      anchor_(anchor),
      colors_(PaletteInForce()) {
  text_ = std::make_unique<X11Text>(display_, connection_->screen());
  // The core font is loaded only when Xft text is unavailable, so elsewhere a non-null font_ means
  // that core drawing is in use.
  if (!text_->ok()) font_ = XLoadQueryFont(display_, "fixed");
  gc_ = XCreateGC(display_, connection_->root(), 0, nullptr);
  if (font_) XSetFont(display_, gc_, font_->fid);
  OpenLevel(menu, nullptr);
  // Clicks anywhere come to the first level while the menu is open (with
  // their screen place), so one outside closes it; so do the keys.
  const Window first = levels_.front()->xid;
  XGrabPointer(display_, first, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
               GrabModeAsync, None, None, CurrentTime);
  XGrabKeyboard(display_, first, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  connection_->Flush();
}

// CloseLevelsAfter(0) keeps the first level, so that one is taken down by hand. Each sink is
// removed before its window is destroyed, so events still queued for it no longer reach this
// object, and each Xft drawable goes before the window it draws on.
X11MenuPopup::~X11MenuPopup() {
  XUngrabPointer(display_, CurrentTime);
  XUngrabKeyboard(display_, CurrentTime);
  CloseLevelsAfter(0);
  const std::unique_ptr<Level>& first = levels_.front();
  connection_->RemoveSink(first->xid);
  if (first->draw) XftDrawDestroy(first->draw);
  XDestroyWindow(display_, first->xid);
  levels_.clear();
  text_.reset();
  if (font_) XFreeFont(display_, font_);
  XFreeGC(display_, gc_);
  connection_->Flush();
}

// Lays out the visible rows, places the window and shows it. `beside` is the parent row in screen
// coordinates, or null for the first level, which is placed by the anchor. With items A,
// separator, separator, B, separator, the rows are A at y 4, one line at 28 and B at 37, and the
// height is 61 + 4 = 65.
void X11MenuPopup::OpenLevel(CefRefPtr<CefMenuModel> model, const CefRect* beside) {
  auto level = std::make_unique<Level>();
  level->model = model;
  // Separators only between rows: a hidden item, or a list that starts or
  // ends with one, leaves no line at an edge or two lines together.
  int y = kPaddingY;
  int widest = 0;
  bool separator_due = false;
  for (size_t i = 0; i < model->GetCount(); ++i) {
    if (model->GetTypeAt(i) == MENUITEMTYPE_SEPARATOR) {
      separator_due = !level->rows.empty();
      continue;
    }
    if (!model->IsVisible(model->GetCommandIdAt(i))) continue;
    if (separator_due) {
      // The index stored here is that of the item after the line. Nothing looks a separator row up
      // in the model, so it only fills the field.
      level->rows.push_back({i, y, kSeparatorHeight, true});
      y += kSeparatorHeight;
      separator_due = false;
    }
    // Rows keep the model index, since hidden items and dropped separators make row numbers differ
    // from it.
    level->rows.push_back({i, y, kRowHeight, false});
    y += kRowHeight;
    widest = std::max(widest, TextWidth(Shown(model->GetLabelAt(i).ToString())));
  }
  // Padding on both sides plus 16 pixels for the submenu arrow: a widest label of 100 gives 100 +
  // 48 + 16 = 164.
  const int width = std::max(kMinWidth, widest + 2 * kPaddingX + 16);
  const int height = std::max(y + kPaddingY, kRowHeight);
  // Kept on the screen: a menu asked for near an edge opens inward.
  const int screen_width = DisplayWidth(display_, connection_->screen());
  const int screen_height = DisplayHeight(display_, connection_->screen());
  int left = 0;
  int top = 0;
  if (beside) {
    // Its first row level with the parent's row, on the side with room.
    left = beside->x + beside->width + kBorder;
    // `beside` excludes the parent's border, so 3 borders are needed on the left: the parent's own
    // and the two of the new window.
    if (left + width + 2 * kBorder > screen_width) left = beside->x - width - 3 * kBorder;
    top = beside->y - kPaddingY - kBorder;
  } else {
    left = anchor_ == CEF_MENU_ANCHOR_TOPRIGHT ? at_.x - width - 2 * kBorder : at_.x;
    top = at_.y;
  }
  // The outer max wins when a menu is larger than the screen, so its top left corner stays
  // visible.
  const int x = std::max(0, std::min(left, screen_width - width - 2 * kBorder));
  top = std::max(0, std::min(top, screen_height - height - 2 * kBorder));
  // Bounds are the area inside the border, in screen coordinates, as Find and the placement of
  // submenus expect.
  level->bounds = CefRect(x + kBorder, top + kBorder, width, height);

  XSetWindowAttributes attributes;
  // Keeps the window manager from placing or decorating the menu, and lets it be mapped at once,
  // in time for the grabs.
  attributes.override_redirect = True;
  attributes.background_pixel = colors_.background;
  attributes.border_pixel = colors_.line;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
  level->xid = XCreateWindow(display_, connection_->root(), x, top, width, height, kBorder, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask,
                             &attributes);
  if (text_->ok()) {
    level->draw = XftDrawCreate(display_, level->xid, DefaultVisual(display_, connection_->screen()),
                                DefaultColormap(display_, connection_->screen()));
  }
  connection_->AddSink(level->xid, this);
  XMapRaised(display_, level->xid);
  Draw(*level);
  levels_.push_back(std::move(level));
}

// `keep` is the index of the last level to stay, not a count: 0 leaves the first level open.
// Levels close from the deepest up.
void X11MenuPopup::CloseLevelsAfter(size_t keep) {
  while (levels_.size() > keep + 1) {
    const std::unique_ptr<Level>& last = levels_.back();
    connection_->RemoveSink(last->xid);
    if (last->draw) XftDrawDestroy(last->draw);
    XDestroyWindow(display_, last->xid);
    levels_.pop_back();
  }
}

// Repaints the whole level from its current state, so callers change `hovered` or the stack first
// and then call this.
void X11MenuPopup::Draw(const Level& level) {
  const int width = level.bounds.width;
  XSetForeground(display_, gc_, colors_.background);
  XFillRectangle(display_, level.xid, gc_, 0, 0, width, level.bounds.height);
  const int ascent = font_ ? font_->ascent : text_->ascent();
  const int descent = font_ ? font_->descent : text_->descent();
  for (size_t r = 0; r < level.rows.size(); ++r) {
    const Row& row = level.rows[r];
    const int middle = row.y + row.height / 2;
    if (row.separator) {
      XSetForeground(display_, gc_, colors_.line);
      XDrawLine(display_, level.xid, gc_, 8, middle, width - 8, middle);
      continue;
    }
    const bool enabled = level.model->IsEnabledAt(row.index);
    // A disabled row can be the hovered one, but it gets no highlight.
    if (static_cast<int>(r) == level.hovered && enabled) {
      XSetForeground(display_, gc_, colors_.hover);
      XFillRectangle(display_, level.xid, gc_, 2, row.y, width - 4, row.height);
    }
    const unsigned long color = enabled ? colors_.text : colors_.disabled;
    // Centres the text's height in the row: with ascent 12 and descent 4 the baseline is (24 + 12
    // - 4) / 2 = 16 below the row's top, leaving 4 pixels above and below.
    const int baseline = row.y + (row.height + ascent - descent) / 2;
    const cef_menu_item_type_t type = level.model->GetTypeAt(row.index);
    XSetForeground(display_, gc_, color);
    if (type == MENUITEMTYPE_CHECK && level.model->IsCheckedAt(row.index)) {
      // A tick, whatever the font has.
      XPoint tick[3] = {{8, static_cast<short>(middle)},
                        {11, static_cast<short>(middle + 3)},
                        {17, static_cast<short>(middle - 4)}};
      XSetLineAttributes(display_, gc_, 2, LineSolid, CapRound, JoinRound);
      XDrawLines(display_, level.xid, gc_, tick, 3, CoordModeOrigin);
      // The graphics context is shared by all levels and by the separators, so the thin line style
      // is put back.
      XSetLineAttributes(display_, gc_, 0, LineSolid, CapButt, JoinMiter);
    } else if (type == MENUITEMTYPE_RADIO && level.model->IsCheckedAt(row.index)) {
      // X measures arcs in 1/64 degree, so this is a full circle.
      XFillArc(display_, level.xid, gc_, 9, middle - 3, 7, 7, 0, 360 * 64);
    }
    DrawText(level, color, kPaddingX, baseline, Shown(level.model->GetLabelAt(row.index).ToString()));
    if (type == MENUITEMTYPE_SUBMENU) {
      XPoint arrow[3] = {{static_cast<short>(width - 16), static_cast<short>(middle - 4)},
                         {static_cast<short>(width - 16), static_cast<short>(middle + 4)},
                         {static_cast<short>(width - 12), static_cast<short>(middle)}};
      XSetForeground(display_, gc_, color);
      XFillPolygon(display_, level.xid, gc_, arrow, 3, Convex, CoordModeOrigin);
    }
  }
  connection_->Flush();
}

int X11MenuPopup::TextWidth(const std::string& text) {
  if (font_) return XTextWidth(font_, text.c_str(), static_cast<int>(text.size()));
  // With neither kind of font, a width of 8 pixels per byte is assumed so that the layout still
  // works.
  return text_->ok() ? text_->Width(text) : 8 * static_cast<int>(text.size());
}

void X11MenuPopup::DrawText(const Level& level, unsigned long color, int x, int baseline, const std::string& text) {
  if (level.draw) {
    text_->Draw(level.draw, color, x, baseline, text);
    return;
  }
  XSetForeground(display_, gc_, color);
  XDrawString(display_, level.xid, gc_, x, baseline, text.c_str(), static_cast<int>(text.size()));
}

// Returns false, with the outputs untouched, when the point is in no level. True with row -1 means
// that it is inside a level but on padding or a separator. Right and bottom edges are exclusive,
// so a point on the boundary of two rows belongs to the lower one.
bool X11MenuPopup::Find(int x_root, int y_root, size_t* level, int* row) const {
  // The last level first: a submenu may lie over its parent's edge.
  for (size_t l = levels_.size(); l-- > 0;) {
    const CefRect& bounds = levels_[l]->bounds;
    if (x_root < bounds.x || x_root >= bounds.x + bounds.width || y_root < bounds.y ||
        y_root >= bounds.y + bounds.height) {
      continue;
    }
    *level = l;
    *row = -1;
    const int y = y_root - bounds.y;
    const std::vector<Row>& rows = levels_[l]->rows;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r].separator && y >= rows[r].y && y < rows[r].y + rows[r].height) *row = static_cast<int>(r);
    }
    return true;
  }
  return false;
}

// The range and separator checks come first, so -1 and separators are rejected before the model is
// asked.
bool X11MenuPopup::Selectable(const Level& level, int row) const {
  return row >= 0 && row < static_cast<int>(level.rows.size()) && !level.rows[row].separator &&
         level.model->IsEnabledAt(level.rows[row].index);
}

// Called for each pointer motion inside a level, so an unchanged row returns at once without
// redrawing. Row -1 removes the highlight but leaves a submenu open, so crossing a separator does
// not close it.
void X11MenuPopup::Hover(size_t level, int row) {
  Level& at = *levels_[level];
  if (row == at.hovered) return;
  at.hovered = row;
  if (Selectable(at, row) && at.model->GetTypeAt(at.rows[row].index) == MENUITEMTYPE_SUBMENU) {
    OpenSubmenu(level, row, false);
    return;
  }
  // Resting on another row of a parent closes what was open beside it.
  if (row >= 0) CloseLevelsAfter(level);
  Draw(at);
}

void X11MenuPopup::OpenSubmenu(size_t level, int row, bool keyboard) {
  // Levels are held by pointer, so this reference survives OpenLevel adding to the stack.
  Level& at = *levels_[level];
  CefRefPtr<CefMenuModel> sub = at.model->GetSubMenuAt(at.rows[row].index);
  at.hovered = row;
  // When this row's submenu is already open, only the levels beyond it close; reopening it would
  // make the window flicker.
  if (levels_.size() > level + 1 && levels_[level + 1]->model == sub) {
    CloseLevelsAfter(level + 1);
  } else {
    CloseLevelsAfter(level);
    Draw(at);
    if (!sub) return;
    const CefRect beside(at.bounds.x, at.bounds.y + at.rows[row].y, at.bounds.width, at.rows[row].height);
    OpenLevel(sub, &beside);
  }
  // Opening by key moves the highlight to the first selectable row; opening by hover leaves it to
  // the pointer.
  if (keyboard && levels_.size() > level + 1 && levels_.back()->hovered < 0) Step(1);
  connection_->Flush();
}

// Moves the highlight in the deepest level, skipping separators and disabled rows and wrapping at
// the ends. With 3 rows, going up from row 0 gives (0 - 1 + 3) % 3 = 2. At most `count` rows are
// tried, so a level with nothing selectable ends the loop and keeps its state.
void X11MenuPopup::Step(int direction) {
  Level& last = *levels_.back();
  const int count = static_cast<int>(last.rows.size());
  if (count == 0) return;
  int row = last.hovered;
  for (int tried = 0; tried < count; ++tried) {
    row = row < 0 ? (direction > 0 ? 0 : count - 1) : (row + direction + count) % count;
    if (Selectable(last, row)) {
      last.hovered = row;
      Draw(last);
      return;
    }
  }
}

// A row that cannot be selected is ignored and the menu stays open.
void X11MenuPopup::Choose(size_t level, int row) {
  Level& at = *levels_[level];
  if (!Selectable(at, row)) return;
  const size_t index = at.rows[row].index;
  if (at.model->GetTypeAt(index) == MENUITEMTYPE_SUBMENU) {
    OpenSubmenu(level, row, true);
    return;
  }
  // Everything needed after the command is taken now: closing destroys this.
  const int command_id = at.model->GetCommandIdAt(index);
  CefRefPtr<CefMenuModel> root = root_;
  CefRefPtr<CefMenuModel> chosen_in = at.model;
  CefRefPtr<CefWindow> window = window_;
  // The root's delegate handles commands from every level and is told which model the item was in.
  if (CefRefPtr<CefMenuModelDelegate> delegate = root->GetDelegate()) delegate->ExecuteCommand(chosen_in, command_id, 0);
  // The command may already have closed this menu or shown another; then there is nothing left to
  // cancel. Only locals are used here, as this object may be gone.
  if (window->shown_menu() == root) window->CancelMenu();
}

void X11MenuPopup::OnXEvent(const XEvent& event) {
  size_t level = 0;
  int row = -1;
  switch (event.type) {
    case Expose:
      // X splits an exposure into several events and counts down to 0. Draw repaints everything,
      // so only the last one matters.
      if (event.xexpose.count != 0) break;
      for (const std::unique_ptr<Level>& each : levels_) {
        if (each->xid == event.xexpose.window) Draw(*each);
      }
      break;
    case MotionNotify: {
      if (Find(event.xmotion.x_root, event.xmotion.y_root, &level, &row)) {
        Hover(level, row);
      } else if (levels_.back()->hovered >= 0) {
        levels_.back()->hovered = -1;
        Draw(*levels_.back());
      }
      break;
    }
    case ButtonPress: {
      if (!Find(event.xbutton.x_root, event.xbutton.y_root, &level, &row)) {
        // A local reference keeps the window alive through the call, since window_ goes away with
        // this object.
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
      // The place of the release decides, not that of the press, so a press can be dragged to
      // another row.
      if (Find(event.xbutton.x_root, event.xbutton.y_root, &level, &row) && row >= 0) {
        Choose(level, row);  // may destroy this
      }
      return;
    }
    case KeyPress: {
      XKeyEvent copy = event.xkey;
      // Index 0 is the keysym without modifiers, so Shift does not change the navigation keys.
      // XLookupKeysym takes a non-const event, hence the copy.
      const KeySym key = XLookupKeysym(&copy, 0);
      const size_t last = levels_.size() - 1;
      switch (key) {
        case XK_Escape:
        case XK_Left:
        case XK_KP_Left:
          // Escape and Left both close the deepest submenu. On the first level Left does nothing
          // and Escape cancels the menu.
          if (last > 0) {
            CloseLevelsAfter(last - 1);
            connection_->Flush();
          } else if (key == XK_Escape) {
            CefRefPtr<CefWindow> window = window_;
            window->CancelMenu();  // destroys this
            return;
          }
          break;
        case XK_Up:
        case XK_KP_Up:
          Step(-1);
          break;
        case XK_Down:
        case XK_KP_Down:
          Step(1);
          break;
        case XK_Right:
        case XK_KP_Right: {
          const Level& at = *levels_[last];
          if (Selectable(at, at.hovered) && at.model->GetTypeAt(at.rows[at.hovered].index) == MENUITEMTYPE_SUBMENU) {
            OpenSubmenu(last, at.hovered, true);
          }
          break;
        }
        case XK_Return:
        case XK_KP_Enter:
        case XK_space:
          if (levels_[last]->hovered >= 0) Choose(last, levels_[last]->hovered);  // may destroy this
          return;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace cef_engine
