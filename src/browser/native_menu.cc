/*
 * Builds menus whose entries run stored functions. Adding an entry takes an id, puts the entry
 * into a model and files its function under that id; when the engine reports a chosen id,
 * ExecuteCommand finds the function and posts it. Submenus share the one id counter and the one
 * map, so an id is enough to find the function.
 */
#include "browser/native_menu.h"

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"

namespace quorl {

CefRefPtr<NativeMenu> NativeMenu::Create() {
  // The reference is taken before the object is passed on as a delegate; doing this in the
  // constructor would hand out an object nobody holds yet.
  CefRefPtr<NativeMenu> menu = new NativeMenu();
  menu->model_ = CefMenuModel::CreateMenuModel(menu);
  return menu;
}

NativeMenu::~NativeMenu() {
  callbacks.clear();
  model_ = nullptr;
}

void NativeMenu::AddItem(const std::string& label, std::function<void()> callback, bool enabled) {
  AddItem(model_, label, std::move(callback), enabled);
}

void NativeMenu::AddItem(CefRefPtr<CefMenuModel> target, const std::string& label, std::function<void()> callback,
                         bool enabled) {
  CEF_REQUIRE_UI_THREAD();
  const int id = TakeId();
  // A null target drops the entry quietly, so callers can pass on the result of a failed
  // AddSubMenuTo unchecked. The id is used up all the same.
  if (!target) return;
  target->AddItem(id, label);
  target->SetEnabled(id, enabled);
  callbacks[id] = std::move(callback);
}

void NativeMenu::AddCheckItem(const std::string& label, bool marked, std::function<void()> callback) {
  AddCheckItem(model_, label, marked, std::move(callback));
}

void NativeMenu::AddCheckItem(CefRefPtr<CefMenuModel> target, const std::string& label, bool marked,
                              std::function<void()> callback) {
  CEF_REQUIRE_UI_THREAD();
  const int id = TakeId();
  if (!target) return;
  target->AddCheckItem(id, label);
  target->SetChecked(id, marked);
  callbacks[id] = std::move(callback);
}

void NativeMenu::AddSeparator() {
  CEF_REQUIRE_UI_THREAD();
  if (model_) model_->AddSeparator();
}

CefRefPtr<CefMenuModel> NativeMenu::AddSubMenu(const std::string& label) { return AddSubMenuTo(model_, label); }

CefRefPtr<CefMenuModel> NativeMenu::AddSubMenuTo(CefRefPtr<CefMenuModel> parent, const std::string& label) {
  CEF_REQUIRE_UI_THREAD();
  const int id = TakeId();
  return parent ? parent->AddSubMenu(id, label) : nullptr;
}

void NativeMenu::ExecuteCommand(CefRefPtr<CefMenuModel> menu_model, int command_id, uint32_t event_flags) {
  CEF_REQUIRE_UI_THREAD();
  auto it = callbacks.find(command_id);
  // Headings are added with an empty function and end here.
  if (it == callbacks.end() || !it->second) return;
  PostTask(TID_UI, it->second);
}

void NativeMenu::MenuClosed(CefRefPtr<CefMenuModel> menu_model) {
  CEF_REQUIRE_UI_THREAD();
  // Releasing the model right here could destroy it, and this delegate with it, while the engine
  // is still in the call.
  CefRefPtr<NativeMenu> self(this);
  PostTask(TID_UI, [self] { self->model_ = nullptr; });
}

void CancelOpenMenu() {
  BrowserController* controller = BrowserController::Instance();
  if (!controller || !controller->mainWindow) return;
  if (CefRefPtr<CefWindow> window = controller->mainWindow->window()) window->CancelMenu();
}

}  // namespace quorl
