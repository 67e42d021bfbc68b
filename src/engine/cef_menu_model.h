// CefMenuModel and CefMenuModelDelegate: a menu as data (items, separators,
// check items, sub-menus). Nothing draws it here; whoever shows a menu reads
// the model and reports the chosen command to the delegate. UI thread.
#pragma once

#include <memory>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_string.h"

// NONE is not given to an added item; GetTypeAt returns it for an index past the end.
typedef enum {
  MENUITEMTYPE_NONE = 0,
  MENUITEMTYPE_COMMAND,
  MENUITEMTYPE_CHECK,
  MENUITEMTYPE_RADIO,
  MENUITEMTYPE_SEPARATOR,
  MENUITEMTYPE_SUBMENU,
} cef_menu_item_type_t;

class CefMenuModel;

class CefMenuModelDelegate : public virtual CefBaseRefCounted {
 public:
  virtual void ExecuteCommand(CefRefPtr<CefMenuModel> menu_model, int command_id, uint32_t event_flags) {}
  virtual void MenuWillShow(CefRefPtr<CefMenuModel> menu_model) {}
  virtual void MenuClosed(CefRefPtr<CefMenuModel> menu_model) {}
};

// The model holds a counted reference to its delegate, and so does each sub-menu; a delegate that
// also holds the model forms a cycle until one side lets go.
class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefMenuModel> CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate);

  bool IsSubMenu() const { return is_sub_menu_; }
  bool Clear();
  // Counts separators and hidden items too, so a loop up to it visits every entry of this level.
  size_t GetCount() const { return items_.size(); }
  bool AddSeparator();
  bool AddItem(int command_id, const CefString& label);
  bool AddCheckItem(int command_id, const CefString& label);
  bool AddRadioItem(int command_id, const CefString& label, int group_id);
  // The new sub-menu, or null.
  CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label);
  // Takes out the first item with this id. A separator can only be removed by index.
  bool Remove(int command_id);
  bool RemoveAt(size_t index);
  // The result holds until an earlier item is removed: after RemoveAt(1), the item that was at 3
  // is at 2.
  int GetIndexOf(int command_id) const;
  int GetCommandIdAt(size_t index) const;
  CefString GetLabelAt(size_t index) const;
  CefString GetLabel(int command_id) const;
  bool SetLabel(int command_id, const CefString& label);
  cef_menu_item_type_t GetTypeAt(size_t index) const;
  CefRefPtr<CefMenuModel> GetSubMenuAt(size_t index) const;
  bool IsVisible(int command_id) const;
  bool SetVisible(int command_id, bool visible);
  bool IsEnabled(int command_id) const;
  bool SetEnabled(int command_id, bool enabled);
  bool IsEnabledAt(size_t index) const;
  bool IsChecked(int command_id) const;
  bool SetChecked(int command_id, bool checked);
  bool IsCheckedAt(size_t index) const;
  CefRefPtr<CefMenuModelDelegate> GetDelegate() const { return delegate_; }

 private:
  struct Item {
    cef_menu_item_type_t type = MENUITEMTYPE_NONE;
    // Stays -1 for separators.
    int command_id = -1;
    CefString label;
    // Set for radio items only; the model stores the group but does not uncheck the others in it
    // when one is checked.
    int group_id = -1;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    // Null unless the type is SUBMENU. This reference keeps the sub-menu alive along with its
    // item.
    CefRefPtr<CefMenuModel> sub_menu;
  };
  Item* Find(int command_id);
  const Item* Find(int command_id) const;

  CefRefPtr<CefMenuModelDelegate> delegate_;
  // Set by AddSubMenu on the model it creates; CreateMenuModel alone leaves it false.
  bool is_sub_menu_ = false;
  std::vector<Item> items_;
  IMPLEMENT_REFCOUNTING(CefMenuModel);
};
