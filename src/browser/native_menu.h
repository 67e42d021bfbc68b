// NativeMenu: the builder and delegate of the browser's own pop-up menus
// (the item menus and the main menu). Each entry carries the function that
// runs when it is chosen; the model's command ids are handed out 1, 2, 3 ...
// in the order entries (submenus included) are added, across all submenus,
// and are local to one menu.
//
// Ownership: the model holds its delegate and this object holds the model,
// so a shown menu keeps itself alive after its builder let go; MenuClosed
// breaks the cycle in a later task. A chosen entry's function is posted to
// the UI thread and runs in a task of its own, never inside the engine's
// call. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/cef_menu_model.h"

namespace quorl {

class NativeMenu : public CefMenuModelDelegate {
 public:
  static CefRefPtr<NativeMenu> Create();

  // An ordinary item in the top-level menu or in `target` (a submenu of this
  // menu). A disabled item keeps its function but cannot be chosen.
  void AddItem(const std::string& label, std::function<void()> callback, bool enabled);
  void AddItem(CefRefPtr<CefMenuModel> target, const std::string& label, std::function<void()> callback,
               bool enabled);
  // A check item, always enabled; note the flag comes before the function.
  void AddCheckItem(const std::string& label, bool marked, std::function<void()> callback);
  void AddCheckItem(CefRefPtr<CefMenuModel> target, const std::string& label, bool marked,
                    std::function<void()> callback);
  // A separator in the top-level menu; inside a submenu the caller adds it on
  // the submenu's model.
  void AddSeparator();
  // A submenu (it takes an id too) of the top-level menu or of `parent`.
  CefRefPtr<CefMenuModel> AddSubMenu(const std::string& label);
  CefRefPtr<CefMenuModel> AddSubMenuTo(CefRefPtr<CefMenuModel> parent, const std::string& label);

  // The top-level model; null once the menu has closed.
  CefRefPtr<CefMenuModel> model() const { return model_; }

  // CefMenuModelDelegate methods:
  // Posts the entry's function; an unknown id or an empty function does
  // nothing. The event flags are not looked at.
  void ExecuteCommand(CefRefPtr<CefMenuModel> menu_model, int command_id, uint32_t event_flags) override;
  // Posts the release of the model, with a reference to this object.
  void MenuClosed(CefRefPtr<CefMenuModel> menu_model) override;

  ~NativeMenu() override;

 private:
  NativeMenu() = default;
  int TakeId() { return nextId++; }

  int nextId = 1;
  CefRefPtr<CefMenuModel> model_;
  std::map<int, std::function<void()>> callbacks;
  IMPLEMENT_REFCOUNTING(NativeMenu);
};

// Cancels the menu open in the main window, if any; nothing without a
// controller, a main window or its window. Posted by the automatic close.
void CancelOpenMenu();

}  // namespace quorl
