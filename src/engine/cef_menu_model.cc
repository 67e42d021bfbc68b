/*
 * Keeps a menu as a flat vector of items in the order they were added, with each sub-menu a model
 * of its own held by its item. Calls that take a command id go through Find and GetIndexOf, a
 * linear search of this level only; calls that take an index check it against the size. A miss
 * gives a neutral value (false, -1, null or an empty label) instead of an error.
 */
#include "engine/cef_menu_model.h"

CefRefPtr<CefMenuModel> CefMenuModel::CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate) {
  CefRefPtr<CefMenuModel> model = new CefMenuModel();
  model->delegate_ = delegate;
  return model;
}

bool CefMenuModel::Clear() {
  items_.clear();
  return true;
}

bool CefMenuModel::AddSeparator() {
  Item item;
  item.type = MENUITEMTYPE_SEPARATOR;
  items_.push_back(item);
  return true;
}

bool CefMenuModel::AddItem(int command_id, const CefString& label) {
  Item item;
  item.type = MENUITEMTYPE_COMMAND;
  item.command_id = command_id;
  item.label = label;
  items_.push_back(item);
  return true;
}

bool CefMenuModel::AddCheckItem(int command_id, const CefString& label) {
  // AddItem appends, so back() is the new item and only the fields that differ from a plain
  // command are changed.
  AddItem(command_id, label);
  items_.back().type = MENUITEMTYPE_CHECK;
  return true;
}

bool CefMenuModel::AddRadioItem(int command_id, const CefString& label, int group_id) {
  AddItem(command_id, label);
  items_.back().type = MENUITEMTYPE_RADIO;
  items_.back().group_id = group_id;
  return true;
}

CefRefPtr<CefMenuModel> CefMenuModel::AddSubMenu(int command_id, const CefString& label) {
  AddItem(command_id, label);
  Item& item = items_.back();
  item.type = MENUITEMTYPE_SUBMENU;
  // The sub-menu shares this menu's delegate, so its commands can be reported to the same object.
  // Filling the new model leaves this items_ alone, so the reference `item` stays valid.
  item.sub_menu = CreateMenuModel(delegate_);
  item.sub_menu->is_sub_menu_ = true;
  return item.sub_menu;
}

bool CefMenuModel::Remove(int command_id) {
  const int index = GetIndexOf(command_id);
  // The test comes first: -1 cast to size_t would be a huge index.
  return index >= 0 && RemoveAt(static_cast<size_t>(index));
}

bool CefMenuModel::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

int CefMenuModel::GetIndexOf(int command_id) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Separators keep the default id -1 and are skipped, so a search for -1 does not find one.
    // With duplicate ids the first item wins.
    if (items_[i].type != MENUITEMTYPE_SEPARATOR && items_[i].command_id == command_id) return static_cast<int>(i);
  }
  return -1;
}

// -1 also comes back for a separator, so GetTypeAt is what tells it from a bad index.
int CefMenuModel::GetCommandIdAt(size_t index) const { return index < items_.size() ? items_[index].command_id : -1; }
CefString CefMenuModel::GetLabelAt(size_t index) const {
  return index < items_.size() ? items_[index].label : CefString();
}
CefString CefMenuModel::GetLabel(int command_id) const {
  const Item* item = Find(command_id);
  return item ? item->label : CefString();
}
bool CefMenuModel::SetLabel(int command_id, const CefString& label) {
  Item* item = Find(command_id);
  if (!item) return false;
  item->label = label;
  return true;
}
cef_menu_item_type_t CefMenuModel::GetTypeAt(size_t index) const {
  return index < items_.size() ? items_[index].type : MENUITEMTYPE_NONE;
}
CefRefPtr<CefMenuModel> CefMenuModel::GetSubMenuAt(size_t index) const {
  return index < items_.size() ? items_[index].sub_menu : nullptr;
}
bool CefMenuModel::IsVisible(int command_id) const {
  const Item* item = Find(command_id);
  return item && item->visible;
}
bool CefMenuModel::SetVisible(int command_id, bool visible) {
  Item* item = Find(command_id);
  if (!item) return false;
  item->visible = visible;
  return true;
}
// An unknown id reads as false, the same as a disabled item.
bool CefMenuModel::IsEnabled(int command_id) const {
  const Item* item = Find(command_id);
  return item && item->enabled;
}
bool CefMenuModel::SetEnabled(int command_id, bool enabled) {
  Item* item = Find(command_id);
  if (!item) return false;
  item->enabled = enabled;
  return true;
}
bool CefMenuModel::IsEnabledAt(size_t index) const { return index < items_.size() && items_[index].enabled; }
bool CefMenuModel::IsChecked(int command_id) const {
  const Item* item = Find(command_id);
  return item && item->checked;
}
bool CefMenuModel::SetChecked(int command_id, bool checked) {
  Item* item = Find(command_id);
  if (!item) return false;
  item->checked = checked;
  return true;
}
bool CefMenuModel::IsCheckedAt(size_t index) const { return index < items_.size() && items_[index].checked; }

CefMenuModel::Item* CefMenuModel::Find(int command_id) {
  const int index = GetIndexOf(command_id);
  // Points into items_: use it before the next add or remove, which can move the items.
  return index < 0 ? nullptr : &items_[static_cast<size_t>(index)];
}
const CefMenuModel::Item* CefMenuModel::Find(int command_id) const {
  const int index = GetIndexOf(command_id);
  return index < 0 ? nullptr : &items_[static_cast<size_t>(index)];
}
