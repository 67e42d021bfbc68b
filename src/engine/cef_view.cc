/*
 * Keeps a tree of rectangles up to date. Parent pointers lead upwards to the root, which is a
 * window when the tree is on show, and a change that can move views asks that root for a new
 * layout. Layout then runs downwards: a panel hands its content area to its layout object, the
 * layout gives each child its bounds, and setting a panel's bounds lays out its own children in
 * turn. Panels own their children through references, while the pointers back to parents, overlays
 * and panels are raw and must be cleared when either side goes. Bounds are relative to the parent,
 * so the coordinate conversions add up origins along the parent chain.
 */
#include "engine/cef_view.h"

#include <algorithm>

#include "engine/cef_browser_view.h"
#include "engine/cef_window.h"

// ---- CefView ----

CefRefPtr<CefBrowserView> CefView::AsBrowserView() { CEF_REQUIRE_UI_THREAD(); return nullptr; }
CefRefPtr<CefPanel> CefView::AsPanel() { CEF_REQUIRE_UI_THREAD(); return nullptr; }

// The root counts as a window when it is a panel whose AsWindow returns one. A tree that was never
// put in a window, or was taken out of it, gives null.
CefRefPtr<CefWindow> CefView::GetWindow() {
  CEF_REQUIRE_UI_THREAD();
  CefView* root = Root();
  CefPanel* panel = dynamic_cast<CefPanel*>(root);
  return panel ? panel->AsWindow() : nullptr;
}

// The contents of an overlay have no parent, so the climb ends there and continues through the
// overlay's controller to its window. If the controller has no window any more, the contents view
// itself is the root.
CefView* CefView::Root() {
  CefView* view = this;
  while (view->parent_) view = view->parent_;
  if (view->overlay_) {
    CefRefPtr<CefWindow> window = view->overlay_->GetWindow();
    if (window) return window.get();
  }
  return view;
}

// Layout starts at the top because a change in one view can move its siblings and the views around
// its parent. A window goes through LayoutWindow, which also covers overlays and stops re-entry. A
// root that is not a panel has nothing to lay out.
void CefView::LayoutRoot() {
  CefView* root = Root();
  if (CefPanel* panel = dynamic_cast<CefPanel*>(root)) {
    if (CefRefPtr<CefWindow> window = panel->AsWindow()) {
      window->LayoutWindow();
      return;
    }
    panel->LayoutChildren();
  }
}

// Searches this view first and then the children in order, depth first, so with duplicate ids the
// first one met wins. Ids start at 0, so a search for 0 finds the first view whose id was not set.
// Overlays are not among a window's children and are not searched.
CefRefPtr<CefView> CefView::GetViewForID(int id) {
  CEF_REQUIRE_UI_THREAD();
  if (id_ == id) return this;
  if (CefPanel* panel = dynamic_cast<CefPanel*>(this)) {
    for (const auto& child : panel->children()) {
      if (CefRefPtr<CefView> found = child->GetViewForID(id)) return found;
    }
  }
  return nullptr;
}

void CefView::SetBounds(const CefRect& bounds) { CEF_REQUIRE_UI_THREAD(); ApplyBounds(bounds); }

void CefView::ApplyBounds(const CefRect& bounds) {
  const bool changed = bounds != bounds_;
  // Stored before the callbacks, so a delegate that asks for the bounds sees the new ones.
  bounds_ = bounds;
  if (changed) {
    if (delegate_) delegate_->OnLayoutChanged(this, bounds_);
    OnBoundsChanged();
  }
  // Done even when the bounds are the same. A change deeper down, such as new insets, reaches its
  // panel through ancestors whose own bounds did not change, and stopping here would leave it
  // without a layout.
  if (CefPanel* panel = dynamic_cast<CefPanel*>(this)) panel->LayoutChildren();
}

// Adds the origins of the view and its ancestors but leaves out the root's. A window's bounds hold
// its place on the screen, which is not part of window coordinates. A view at 10,5 in a panel at
// 100,50 that sits directly in the window gives 110,55.
CefPoint CefView::OriginInWindow() {
  CefPoint origin(0, 0);
  CefView* view = this;
  while (view->parent_) {
    origin.x += view->bounds_.x;
    origin.y += view->bounds_.y;
    view = view->parent_;
  }
  // Overlay contents are placed at 0,0 and their position is kept by the controller, so it is
  // added here.
  if (view->overlay_) {
    const CefRect overlay = view->overlay_->GetBounds();
    origin.x += overlay.x;
    origin.y += overlay.y;
  }
  return origin;
}

CefRect CefView::GetBoundsInScreen() {
  CEF_REQUIRE_UI_THREAD();
  CefPoint origin(0, 0);
  // Without a window the conversion fails and leaves the point alone, so the result is at 0,0 with
  // the view's own size.
  ConvertPointToScreen(origin);
  return CefRect(origin.x, origin.y, bounds_.width, bounds_.height);
}

void CefView::SetInsets(const CefInsets& insets) {
  CEF_REQUIRE_UI_THREAD();
  insets_ = insets;
  LayoutRoot();
}

CefSize CefView::GetPreferredSize() {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) {
    const CefSize size = delegate_->GetPreferredSize(this);
    // One positive side is enough for the delegate's answer to be taken whole: 200x0 is returned
    // as it is, and the missing height is not computed.
    if (size.width > 0 || size.height > 0) return size;
  }
  return CalculatePreferredSize();
}

void CefView::SizeToPreferredSize() { CEF_REQUIRE_UI_THREAD(); SetSize(GetPreferredSize()); }

CefSize CefView::GetMinimumSize() {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) {
    const CefSize size = delegate_->GetMinimumSize(this);
    if (size.width > 0 || size.height > 0) return size;
  }
  // An empty size means no minimum, since SetWindowBounds takes the larger of the two on each
  // side.
  return CefSize();
}

CefSize CefView::GetMaximumSize() {
  CEF_REQUIRE_UI_THREAD();
  return delegate_ ? delegate_->GetMaximumSize(this) : CefSize();
}

int CefView::GetHeightForWidth(int width) {
  CEF_REQUIRE_UI_THREAD();
  const int height = delegate_ ? delegate_->GetHeightForWidth(this, width) : 0;
  // A delegate that returns zero or less leaves the choice to the preferred height, which does not
  // depend on the width passed in.
  return height > 0 ? height : GetPreferredSize().height;
}

void CefView::InvalidateLayout() { CEF_REQUIRE_UI_THREAD(); LayoutRoot(); }

void CefView::SetVisible(bool visible) {
  CEF_REQUIRE_UI_THREAD();
  // Setting the same value again costs no layout. A real change needs one from the root, because a
  // box layout gives hidden children no space and the siblings move.
  if (visible_ == visible) return;
  visible_ = visible;
  LayoutRoot();
}

// Climbs to the root and gives up at the first hidden view, the root's own flag included. Contents
// of an overlay then leave the answer to the controller, which has a visibility flag of its own.
// Otherwise the root must be a window that is shown and not minimized.
bool CefView::IsDrawn() {
  CEF_REQUIRE_UI_THREAD();
  CefView* view = this;
  while (true) {
    if (!view->visible_) return false;
    if (!view->parent_) break;
    view = view->parent_;
  }
  if (view->overlay_) return view->overlay_->IsDrawn();
  CefPanel* panel = dynamic_cast<CefPanel*>(view);
  CefRefPtr<CefWindow> window = panel ? panel->AsWindow() : nullptr;
  return window && window->shown() && !window->IsMinimized();
}

bool CefView::HasFocus() {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefWindow> window = GetWindow();
  // True for the focused view itself; a panel does not have the focus because one of its
  // descendants does.
  return window && window->focused_view().get() == this;
}

void CefView::RequestFocus() {
  CEF_REQUIRE_UI_THREAD();
  if (CefRefPtr<CefWindow> window = GetWindow()) window->SetFocusedView(this);
}

void CefView::SetBackgroundColor(cef_color_t color) { CEF_REQUIRE_UI_THREAD(); background_color_ = color; }

bool CefView::ConvertPointToWindow(CefPoint& point) {
  CEF_REQUIRE_UI_THREAD();
  // Checked before the point is touched, so the caller's point is unchanged when false is
  // returned.
  if (!GetWindow()) return false;
  const CefPoint origin = OriginInWindow();
  point.x += origin.x;
  point.y += origin.y;
  return true;
}

bool CefView::ConvertPointFromWindow(CefPoint& point) {
  CEF_REQUIRE_UI_THREAD();
  if (!GetWindow()) return false;
  const CefPoint origin = OriginInWindow();
  point.x -= origin.x;
  point.y -= origin.y;
  return true;
}

// Goes through window coordinates and then adds the window's place on the screen. With a view
// origin of 110,55 and a window at 300,200, the point 5,5 becomes 115,60 and then 415,260.
bool CefView::ConvertPointToScreen(CefPoint& point) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefWindow> window = GetWindow();
  if (!window || !ConvertPointToWindow(point)) return false;
  point.x += window->window_bounds().x;
  point.y += window->window_bounds().y;
  return true;
}

bool CefView::ConvertPointFromScreen(CefPoint& point) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefWindow> window = GetWindow();
  // The window is checked before the subtraction, so a failed call does not leave the point half
  // converted.
  if (!window) return false;
  point.x -= window->window_bounds().x;
  point.y -= window->window_bounds().y;
  return ConvertPointFromWindow(point);
}

bool CefView::ConvertPointToView(CefRefPtr<CefView> view, CefPoint& point) {
  CEF_REQUIRE_UI_THREAD();
  // Two views outside any window both report null and would compare equal, which is why the window
  // is also tested by itself.
  if (!view || GetWindow() != view->GetWindow() || !GetWindow()) return false;
  return ConvertPointToWindow(point) && view->ConvertPointFromWindow(point);
}

bool CefView::ConvertPointFromView(CefRefPtr<CefView> view, CefPoint& point) {
  CEF_REQUIRE_UI_THREAD();
  // The same conversion seen from the other side: the other view is the source and this one the
  // target.
  return view && view->ConvertPointToView(this, point);
}

CefString CefView::ToString(bool include_children) {
  CEF_REQUIRE_UI_THREAD();
  std::string out;
  DescribeInto(out, 0, include_children);
  return out;
}

void CefView::DescribeInto(std::string& out, int depth, bool include_children) {
  // Each level is indented by two spaces. The view writes its own line here, and the panel's
  // override adds the children.
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + GetTypeString().ToString() + " id=" +
         std::to_string(id_) + " bounds=" + std::to_string(bounds_.x) + "," + std::to_string(bounds_.y) + " " +
         std::to_string(bounds_.width) + "x" + std::to_string(bounds_.height) +
         (visible_ ? "" : " hidden") + "\n";
}

// ---- CefPanel ----

CefRefPtr<CefWindow> CefPanel::AsWindow() { CEF_REQUIRE_UI_THREAD(); return nullptr; }

CefRefPtr<CefPanel> CefPanel::CreatePanel(CefRefPtr<CefPanelDelegate> delegate) {
  CEF_REQUIRE_UI_THREAD();
  return new CefPanel(delegate);
}

// Callers can hold references to the layout or to a child for longer than the panel lives. Both
// point back with raw pointers, which would dangle if they were not cleared here.
CefPanel::~CefPanel() {
  if (layout_) layout_->Detach();
  for (auto& child : children_) child->parent_ = nullptr;
}

CefRefPtr<CefFillLayout> CefPanel::SetToFillLayout() {
  CEF_REQUIRE_UI_THREAD();
  // The old layout may still be held by a caller. Once detached it is no longer valid and can't
  // move the children that the new layout now places.
  if (layout_) layout_->Detach();
  CefRefPtr<CefFillLayout> layout = new CefFillLayout(this);
  layout_ = layout.get();
  LayoutRoot();
  return layout;
}

CefRefPtr<CefBoxLayout> CefPanel::SetToBoxLayout(const CefBoxLayoutSettings& settings) {
  CEF_REQUIRE_UI_THREAD();
  if (layout_) layout_->Detach();
  // A new box layout starts with an empty flex map, so flex values set on an earlier one do not
  // carry over.
  CefRefPtr<CefBoxLayout> layout = new CefBoxLayout(this, settings);
  layout_ = layout.get();
  LayoutRoot();
  return layout;
}

void CefPanel::Layout() { CEF_REQUIRE_UI_THREAD(); LayoutChildren(); }

void CefPanel::AddChildView(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  AddChildViewAt(view, static_cast<int>(children_.size()));
}

void CefPanel::AddChildViewAt(CefRefPtr<CefView> view, int index) {
  CEF_REQUIRE_UI_THREAD();
  // A null view, or the panel itself, is ignored without any callback.
  if (!view || view.get() == this) return;
  if (view->parent_) {
    CefRefPtr<CefPanel> old = dynamic_cast<CefPanel*>(view->parent_);
    // A view has one parent at a time. Removing it through the old panel clears focus and flex
    // there and sends the removal callbacks before those for the addition.
    if (old) old->RemoveChildView(view);
  }
  // Clamped after the removal, because the view may have come from this same panel. With three
  // children, moving one to index 3 first leaves two, so the index becomes 2 and the view goes
  // last.
  index = std::clamp(index, 0, static_cast<int>(children_.size()));
  children_.insert(children_.begin() + index, view);
  // Set before the callbacks, so that delegates already see the view in its new parent.
  view->parent_ = this;
  if (view->delegate_) view->delegate_->OnParentViewChanged(view, true, this);
  if (delegate_) delegate_->OnChildViewChanged(this, true, view);
  if (view->delegate_ && GetWindow()) view->delegate_->OnWindowChanged(view, true);
  view->OnAttachedChanged();
  LayoutRoot();
}

void CefPanel::ReorderChildView(CefRefPtr<CefView> view, int index) {
  CEF_REQUIRE_UI_THREAD();
  auto it = std::find(children_.begin(), children_.end(), view);
  if (it == children_.end()) return;
  CefRefPtr<CefView> keep = *it;
  children_.erase(it);
  // The index counts positions after the view was taken out: moving A in A, B, C to 1 gives B, A,
  // C. An index out of range, negative ones included, puts the view last, whereas AddChildViewAt
  // turns a negative index into 0.
  if (index < 0 || index > static_cast<int>(children_.size())) index = static_cast<int>(children_.size());
  children_.insert(children_.begin() + index, keep);
  LayoutRoot();
}

void CefPanel::RemoveChildView(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  auto it = std::find(children_.begin(), children_.end(), view);
  if (it == children_.end()) return;
  // Holds the view through the callbacks below, after the panel has given up its own reference.
  CefRefPtr<CefView> keep = *it;
  CefRefPtr<CefWindow> window = GetWindow();
  children_.erase(it);
  if (window && window->focused_view()) {
    // Climbs from the focused view to see whether it is the removed view or lies inside it. The
    // focus has to go then, since the window would otherwise keep a reference to a view that is no
    // longer in it.
    for (CefView* v = window->focused_view().get(); v; v = v->parent_) {
      if (v == keep.get()) {
        window->SetFocusedView(nullptr);
        break;
      }
    }
  }
  // Flex is keyed by address, so an entry left behind could be picked up by a later view at the
  // same address. Clearing it also starts a layout, which must no longer find the view among the
  // children.
  if (CefRefPtr<CefBoxLayout> box = layout_ ? layout_->AsBoxLayout() : nullptr) box->ClearFlexForView(keep);
  keep->parent_ = nullptr;
  if (keep->delegate_) keep->delegate_->OnParentViewChanged(keep, false, this);
  if (delegate_) delegate_->OnChildViewChanged(this, false, keep);
  if (keep->delegate_ && window) keep->delegate_->OnWindowChanged(keep, false);
  keep->OnAttachedChanged();
  LayoutRoot();
}

void CefPanel::RemoveAllChildViews() {
  CEF_REQUIRE_UI_THREAD();
  while (!children_.empty()) RemoveChildView(children_.back());
}

CefRefPtr<CefView> CefPanel::GetChildViewAt(int index) {
  CEF_REQUIRE_UI_THREAD();
  if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  return children_[static_cast<size_t>(index)];
}

void CefPanel::LayoutChildren() {
  // The area is in the panel's own coordinates and never has a negative size. A width of 100 with
  // insets of 10 left and 20 right gives an area that starts at 10 and is 70 wide.
  const CefRect area(insets_.left, insets_.top, std::max(0, bounds_.width - insets_.left - insets_.right),
                     std::max(0, bounds_.height - insets_.top - insets_.bottom));
  if (layout_) {
    layout_->Apply(area);
    return;
  }
  // Without a layout the children keep the bounds they were given, and just the nested panels are
  // laid out. The loop runs over a copy because delegates called on the way down may add or remove
  // children.
  auto children = children_;
  for (auto& child : children) {
    if (CefPanel* panel = dynamic_cast<CefPanel*>(child.get())) panel->LayoutChildren();
  }
}

CefSize CefPanel::CalculatePreferredSize() {
  // Without a layout the insets alone count; the sizes of the children are not looked at.
  CefSize size = layout_ ? layout_->PreferredSize() : CefSize();
  size.width += insets_.left + insets_.right;
  size.height += insets_.top + insets_.bottom;
  return size;
}

void CefPanel::DescribeInto(std::string& out, int depth, bool include_children) {
  CefView::DescribeInto(out, depth, include_children);
  if (!include_children) return;
  for (const auto& child : children_) child->DescribeInto(out, depth + 1, true);
}

// ---- layouts ----

void CefFillLayout::Apply(const CefRect& area) {
  // The panel is null once the layout was replaced or the panel destroyed.
  if (!panel_) return;
  // A copy, since ApplyBounds calls delegates that may change the list. Hidden children get the
  // full area too, unlike in a box layout.
  auto children = panel_->children();
  for (auto& child : children) child->ApplyBounds(area);
}

CefSize CefFillLayout::PreferredSize() {
  CefSize size;
  if (!panel_) return size;
  for (const auto& child : panel_->children()) {
    const CefSize child_size = child->GetPreferredSize();
    // Width and height are taken separately, so children of 100x20 and 50x80 ask for 100x80
    // together.
    size.width = std::max(size.width, child_size.width);
    size.height = std::max(size.height, child_size.height);
  }
  return size;
}

void CefBoxLayout::SetFlexForView(CefRefPtr<CefView> view, int flex) {
  CEF_REQUIRE_UI_THREAD();
  if (!view) return;
  // Negative values count as 0. An explicit 0 differs from no entry, because it overrides the
  // default flex.
  flex_[view.get()] = std::max(0, flex);
  if (panel_) panel_->InvalidateLayout();
}

void CefBoxLayout::ClearFlexForView(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  flex_.erase(view.get());
  if (panel_) panel_->InvalidateLayout();
}

int CefBoxLayout::FlexOf(CefView* view) const {
  auto it = flex_.find(view);
  return it == flex_.end() ? settings_.default_flex : it->second;
}

void CefBoxLayout::Apply(const CefRect& area_in) {
  if (!panel_) return;
  const bool horizontal = settings_.horizontal != 0;
  const CefInsets& border = settings_.inside_border_insets;
  // Borders and spacing apply at both ends. A width of 300 with borders of 5 and a horizontal
  // spacing of 10 leaves 270, starting at 15.
  CefRect area(area_in.x + border.left + settings_.inside_border_horizontal_spacing,
               area_in.y + border.top + settings_.inside_border_vertical_spacing,
               area_in.width - border.left - border.right - 2 * settings_.inside_border_horizontal_spacing,
               area_in.height - border.top - border.bottom - 2 * settings_.inside_border_vertical_spacing);
  area.width = std::max(0, area.width);
  area.height = std::max(0, area.height);
  // This list holds its own references, so the loops below stay valid if a delegate changes the
  // panel's children while bounds are applied.
  std::vector<CefRefPtr<CefView>> visible;
  for (const auto& child : panel_->children()) {
    if (child->IsVisible()) visible.push_back(child);
  }
  // The spacing below uses the count minus one, which needs at least one child.
  if (visible.empty()) return;
  const int main_size = horizontal ? area.width : area.height;
  const int cross_size = horizontal ? area.height : area.width;
  std::vector<int> sizes;
  std::vector<int> cross;
  int total = settings_.between_child_spacing * static_cast<int>(visible.size() - 1);
  int total_flex = 0;
  for (const auto& child : visible) {
    const CefSize pref = child->GetPreferredSize();
    sizes.push_back(horizontal ? pref.width : pref.height);
    cross.push_back(horizontal ? pref.height : pref.width);
    total += sizes.back();
    total_flex += FlexOf(child.get());
  }
  int extra = main_size - total;
  int offset = 0;
  // Extra space may be negative, and then flexible children shrink. With 100 available, two
  // children of 20 and a spacing of 10, the extra is 50. Flex 1 and 2 give 50*1/3 = 16 and 50*3/3
  // - 16 = 34, so the sizes are 36 and 54, which fill the 100 with the spacing.
  if (total_flex > 0 && extra != 0) {
    int given = 0;
    int flex_seen = 0;
    for (size_t i = 0; i < visible.size(); ++i) {
      const int flex = FlexOf(visible[i].get());
      if (flex <= 0) continue;
      flex_seen += flex;
      // Cumulative rounding gives the last flexible child the remainder.
      const int share = static_cast<int>(static_cast<long long>(extra) * flex_seen / total_flex) - given;
      given += share;
      sizes[i] = std::max(0, sizes[i] + share);
    }
  } else if (extra > 0) {
    // Alignment matters just when no child is flexible and space is left: an extra of 50 gives an
    // offset of 25 for centre and 50 for end.
    if (settings_.main_axis_alignment == CEF_AXIS_ALIGNMENT_CENTER) offset = extra / 2;
    if (settings_.main_axis_alignment == CEF_AXIS_ALIGNMENT_END) offset = extra;
  }
  int position = (horizontal ? area.x : area.y) + offset;
  const int cross_start = horizontal ? area.y : area.x;
  for (size_t i = 0; i < visible.size(); ++i) {
    int cross_length = cross_size;
    int cross_position = cross_start;
    if (settings_.cross_axis_alignment != CEF_AXIS_ALIGNMENT_STRETCH) {
      // The preferred size is raised to the minimum and then capped at the space there is. With 40
      // available, a preference of 10 and a minimum of 16 give 16, at offset 12 when centred and
      // 24 at the end.
      cross_length = std::min(cross_size, std::max(cross[i], settings_.minimum_cross_axis_size));
      if (settings_.cross_axis_alignment == CEF_AXIS_ALIGNMENT_CENTER) {
        cross_position += (cross_size - cross_length) / 2;
      } else if (settings_.cross_axis_alignment == CEF_AXIS_ALIGNMENT_END) {
        cross_position += cross_size - cross_length;
      }
    }
    const CefRect bounds = horizontal ? CefRect(position, cross_position, sizes[i], cross_length)
                                      : CefRect(cross_position, position, cross_length, sizes[i]);
    // Also lays out the child's own children if it is a panel.
    visible[i]->ApplyBounds(bounds);
    position += sizes[i] + settings_.between_child_spacing;
  }
}

// Counts the same spacing, borders and visible children as Apply, so that a box given this size
// has no extra space to share. Vertical children of 100x20 and 60x30 with a spacing of 5 ask for
// 100x55 before borders. An empty box still asks for the minimum cross size and its borders.
CefSize CefBoxLayout::PreferredSize() {
  if (!panel_) return CefSize();
  const bool horizontal = settings_.horizontal != 0;
  int main = 0;
  int cross = settings_.minimum_cross_axis_size;
  int count = 0;
  for (const auto& child : panel_->children()) {
    if (!child->IsVisible()) continue;
    const CefSize pref = child->GetPreferredSize();
    main += horizontal ? pref.width : pref.height;
    cross = std::max(cross, horizontal ? pref.height : pref.width);
    ++count;
  }
  if (count > 1) main += settings_.between_child_spacing * (count - 1);
  const CefInsets& border = settings_.inside_border_insets;
  const int extra_w = border.left + border.right + 2 * settings_.inside_border_horizontal_spacing;
  const int extra_h = border.top + border.bottom + 2 * settings_.inside_border_vertical_spacing;
  return horizontal ? CefSize(main + extra_w, cross + extra_h) : CefSize(cross + extra_w, main + extra_h);
}
