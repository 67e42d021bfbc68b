// The views framework as a layout model: CefView, CefPanel, the box and fill
// layouts and their delegates. No pixels are drawn; views have bounds,
// insets, visibility, a background colour and a place in a tree whose root
// is a CefWindow. Every change that can move a view (a child added or
// removed, visibility, flex, a window's size) lays the window out at once;
// views whose bounds change hear OnLayoutChanged, and a browser view sizes
// its page to its bounds. UI thread only: every public entry checks it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_geometry.h"
#include "engine/cef_log.h"
#include "engine/cef_string.h"
#include "engine/cef_task.h"

class CefBrowserView;
class CefOverlayController;
class CefPanel;
class CefView;
class CefWindow;

class CefViewDelegate : public virtual CefBaseRefCounted {
 public:
  // An empty size lets the view compute its own.
  virtual CefSize GetPreferredSize(CefRefPtr<CefView> view) { return CefSize(); }
  virtual CefSize GetMinimumSize(CefRefPtr<CefView> view) { return CefSize(); }
  virtual CefSize GetMaximumSize(CefRefPtr<CefView> view) { return CefSize(); }
  virtual int GetHeightForWidth(CefRefPtr<CefView> view, int width) { return 0; }
  virtual void OnParentViewChanged(CefRefPtr<CefView> view, bool added, CefRefPtr<CefView> parent) {}
  virtual void OnChildViewChanged(CefRefPtr<CefView> view, bool added, CefRefPtr<CefView> child) {}
  virtual void OnWindowChanged(CefRefPtr<CefView> view, bool added) {}
  virtual void OnLayoutChanged(CefRefPtr<CefView> view, const CefRect& new_bounds) {}
  virtual void OnFocus(CefRefPtr<CefView> view) {}
  virtual void OnBlur(CefRefPtr<CefView> view) {}
  virtual void OnThemeChanged(CefRefPtr<CefView> view) {}
};

class CefView : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserView> AsBrowserView();
  virtual CefRefPtr<CefPanel> AsPanel();
  virtual CefString GetTypeString() { CEF_REQUIRE_UI_THREAD(); return "View"; }
  // A description of the view (and its children), one line per view.
  CefString ToString(bool include_children);
  bool IsValid() { CEF_REQUIRE_UI_THREAD(); return true; }
  // In a parent view (or the contents of an overlay).
  bool IsAttached() { CEF_REQUIRE_UI_THREAD(); return parent_ != nullptr || overlay_ != nullptr; }
  bool IsSame(CefRefPtr<CefView> that) { CEF_REQUIRE_UI_THREAD(); return that.get() == this; }
  CefRefPtr<CefViewDelegate> GetDelegate() { CEF_REQUIRE_UI_THREAD(); return delegate_; }
  // The window this view is shown in, or null.
  CefRefPtr<CefWindow> GetWindow();
  int GetID() { CEF_REQUIRE_UI_THREAD(); return id_; }
  void SetID(int id) { CEF_REQUIRE_UI_THREAD(); id_ = id; }
  int GetGroupID() { CEF_REQUIRE_UI_THREAD(); return group_id_; }
  void SetGroupID(int group_id) { CEF_REQUIRE_UI_THREAD(); group_id_ = group_id; }
  CefRefPtr<CefView> GetParentView() { CEF_REQUIRE_UI_THREAD(); return parent_; }
  CefRefPtr<CefView> GetViewForID(int id);

  // Bounds are relative to the parent view.
  virtual void SetBounds(const CefRect& bounds);
  CefRect GetBounds() { CEF_REQUIRE_UI_THREAD(); return bounds_; }
  CefRect GetBoundsInScreen();
  void SetSize(const CefSize& size) { SetBounds(CefRect(bounds_.x, bounds_.y, size.width, size.height)); }
  CefSize GetSize() { CEF_REQUIRE_UI_THREAD(); return CefSize(bounds_.width, bounds_.height); }
  void SetPosition(const CefPoint& position) { SetBounds(CefRect(position.x, position.y, bounds_.width, bounds_.height)); }
  CefPoint GetPosition() { CEF_REQUIRE_UI_THREAD(); return CefPoint(bounds_.x, bounds_.y); }
  void SetInsets(const CefInsets& insets);
  CefInsets GetInsets() { CEF_REQUIRE_UI_THREAD(); return insets_; }
  CefSize GetPreferredSize();
  void SizeToPreferredSize();
  CefSize GetMinimumSize();
  CefSize GetMaximumSize();
  int GetHeightForWidth(int width);
  // Lays the window out again.
  void InvalidateLayout();
  void SetVisible(bool visible);
  bool IsVisible() { CEF_REQUIRE_UI_THREAD(); return visible_; }
  // Visible, with every ancestor visible, in a window.
  bool IsDrawn();
  void SetEnabled(bool enabled) { CEF_REQUIRE_UI_THREAD(); enabled_ = enabled; }
  bool IsEnabled() { CEF_REQUIRE_UI_THREAD(); return enabled_; }
  void SetFocusable(bool focusable) { CEF_REQUIRE_UI_THREAD(); focusable_ = focusable; }
  bool IsFocusable() { CEF_REQUIRE_UI_THREAD(); return focusable_; }
  bool IsAccessibilityFocusable() { CEF_REQUIRE_UI_THREAD(); return focusable_; }
  bool HasFocus();
  // Makes this view the focused view of its window (a browser view gives its
  // page the focus).
  void RequestFocus();
  void SetBackgroundColor(cef_color_t color);
  cef_color_t GetBackgroundColor() { CEF_REQUIRE_UI_THREAD(); return background_color_; }
  cef_color_t GetThemeColor(int color_id) { CEF_REQUIRE_UI_THREAD(); return 0; }
  bool ConvertPointToScreen(CefPoint& point);
  bool ConvertPointFromScreen(CefPoint& point);
  bool ConvertPointToWindow(CefPoint& point);
  bool ConvertPointFromWindow(CefPoint& point);
  bool ConvertPointToView(CefRefPtr<CefView> view, CefPoint& point);
  bool ConvertPointFromView(CefRefPtr<CefView> view, CefPoint& point);

  // Engine side.
  CefView* parent() const { return parent_; }
  CefOverlayController* overlay() const { return overlay_; }
  void set_overlay(CefOverlayController* overlay) { overlay_ = overlay; }
  // The view's origin in its window's coordinates.
  CefPoint OriginInWindow();
  // Sets the bounds from a layout: OnLayoutChanged when they changed, then
  // the view's own children are laid out.
  void ApplyBounds(const CefRect& bounds);
  // Called when the view's bounds changed through layout or SetBounds.
  virtual void OnBoundsChanged() {}
  // The view joined or left a parent.
  virtual void OnAttachedChanged() {}
  ~CefView() override = default;

 protected:
  explicit CefView(CefRefPtr<CefViewDelegate> delegate) : delegate_(delegate) {}
  virtual CefSize CalculatePreferredSize() { return CefSize(); }
  // The top-level view of the tree (a window, or a detached view).
  CefView* Root();
  void LayoutRoot();
  virtual void DescribeInto(std::string& out, int depth, bool include_children);

  CefRefPtr<CefViewDelegate> delegate_;
  CefView* parent_ = nullptr;
  CefOverlayController* overlay_ = nullptr;
  CefRect bounds_;
  CefInsets insets_;
  bool visible_ = true;
  bool enabled_ = true;
  bool focusable_ = false;
  cef_color_t background_color_ = 0;
  int id_ = 0;
  int group_id_ = -1;

  friend class CefPanel;
  IMPLEMENT_REFCOUNTING(CefView);
};

typedef enum {
  CEF_AXIS_ALIGNMENT_START = 0,
  CEF_AXIS_ALIGNMENT_CENTER,
  CEF_AXIS_ALIGNMENT_END,
  CEF_AXIS_ALIGNMENT_STRETCH,
} cef_axis_alignment_t;

struct CefBoxLayoutSettings {
  int horizontal = 0;
  int inside_border_horizontal_spacing = 0;
  int inside_border_vertical_spacing = 0;
  CefInsets inside_border_insets;
  int between_child_spacing = 0;
  cef_axis_alignment_t main_axis_alignment = CEF_AXIS_ALIGNMENT_START;
  cef_axis_alignment_t cross_axis_alignment = CEF_AXIS_ALIGNMENT_STRETCH;
  int minimum_cross_axis_size = 0;
  int default_flex = 0;
};

class CefBoxLayout;
class CefFillLayout;

class CefLayout : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBoxLayout> AsBoxLayout() { return nullptr; }
  virtual CefRefPtr<CefFillLayout> AsFillLayout() { return nullptr; }
  bool IsValid() { return panel_ != nullptr; }

  // Engine side: positions the panel's children inside `area`.
  virtual void Apply(const CefRect& area) = 0;
  virtual CefSize PreferredSize() = 0;
  void Detach() { panel_ = nullptr; }

 protected:
  explicit CefLayout(CefPanel* panel) : panel_(panel) {}
  CefPanel* panel_;
};

class CefFillLayout : public CefLayout {
 public:
  explicit CefFillLayout(CefPanel* panel) : CefLayout(panel) {}
  CefRefPtr<CefFillLayout> AsFillLayout() override { return this; }
  void Apply(const CefRect& area) override;
  CefSize PreferredSize() override;

 private:
  IMPLEMENT_REFCOUNTING(CefFillLayout);
};

// Main axis: preferred sizes, then the space left (or missing) shared among
// children by flex; hidden children take no space. Cross axis: stretched, or
// the preferred size aligned.
class CefBoxLayout : public CefLayout {
 public:
  CefBoxLayout(CefPanel* panel, const CefBoxLayoutSettings& settings) : CefLayout(panel), settings_(settings) {}
  CefRefPtr<CefBoxLayout> AsBoxLayout() override { return this; }
  void SetFlexForView(CefRefPtr<CefView> view, int flex);
  void ClearFlexForView(CefRefPtr<CefView> view);
  void Apply(const CefRect& area) override;
  CefSize PreferredSize() override;

 private:
  int FlexOf(CefView* view) const;
  CefBoxLayoutSettings settings_;
  std::map<CefView*, int> flex_;
  IMPLEMENT_REFCOUNTING(CefBoxLayout);
};

class CefPanelDelegate : public CefViewDelegate {};

class CefPanel : public CefView {
 public:
  static CefRefPtr<CefPanel> CreatePanel(CefRefPtr<CefPanelDelegate> delegate);

  CefRefPtr<CefPanel> AsPanel() override { CEF_REQUIRE_UI_THREAD(); return this; }
  virtual CefRefPtr<CefWindow> AsWindow();
  CefString GetTypeString() override { CEF_REQUIRE_UI_THREAD(); return "Panel"; }
  CefRefPtr<CefFillLayout> SetToFillLayout();
  CefRefPtr<CefBoxLayout> SetToBoxLayout(const CefBoxLayoutSettings& settings);
  CefRefPtr<CefLayout> GetLayout() { CEF_REQUIRE_UI_THREAD(); return layout_; }
  void Layout();
  void AddChildView(CefRefPtr<CefView> view);
  void AddChildViewAt(CefRefPtr<CefView> view, int index);
  void ReorderChildView(CefRefPtr<CefView> view, int index);
  void RemoveChildView(CefRefPtr<CefView> view);
  void RemoveAllChildViews();
  size_t GetChildViewCount() { CEF_REQUIRE_UI_THREAD(); return children_.size(); }
  CefRefPtr<CefView> GetChildViewAt(int index);

  // Engine side.
  const std::vector<CefRefPtr<CefView>>& children() const { return children_; }
  // Lays out the children inside the content area and then their children.
  void LayoutChildren();
  ~CefPanel() override;

 protected:
  explicit CefPanel(CefRefPtr<CefViewDelegate> delegate) : CefView(delegate) {}
  CefSize CalculatePreferredSize() override;
  void DescribeInto(std::string& out, int depth, bool include_children) override;

  CefRefPtr<CefLayout> layout_;
  std::vector<CefRefPtr<CefView>> children_;
};
