// The controller's native menus: showing a finished menu in the main window
// (with the automatic close the tests switch on), the item menus the UI
// pages ask for, the open-with-account choices, the main menu and the page
// source view it opens. UI thread only.
#include "browser/browser_controller.h"
#include "browser/command_set.h"
#include "browser/extension_registry.h"
#include "browser/extensions_manager.h"
#include "browser/i18n.h"
#include "browser/item_menus.h"
#include "browser/main_window.h"
#include "browser/native_menu.h"
#include "browser/task_util.h"

namespace quorl {
namespace {

constexpr char kAutoCloseMenusSwitch[] = "quorl-test-autoclose-menus";
constexpr int kAutoCloseMenuDelayMs = 300;

std::string Label(const char* key) { return I18n::Translate(key, {}); }

// The command is captured by value because the action runs later, when the entry is chosen, after
// the caller's arguments are gone.
std::function<void()> CommandAction(Command command) {
  return OnController([command](BrowserController& c) { c.ExecuteCommand(command); });
}

}  // namespace

// Takes a point already in screen coordinates; callers convert from their view first. Without a
// window it returns silently and the menu stays unshown, which is why both callers below test the
// window before they build one.
void BrowserController::RunNativeMenu(CefRefPtr<CefMenuModel> model, CefPoint screenPoint,
                                      cef_menu_anchor_position_t anchor) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefWindow> window = mainWindow ? mainWindow->window() : nullptr;
  if (!window) return;
  // Asks whether a value is held, not whether it is true: the switch is read for the first menu
  // and a stored false counts too, so later menus skip the command line.
  if (!autoCloseMenus) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
    autoCloseMenus = line && line->HasSwitch(kAutoCloseMenusSwitch);
  }
  // Queued before the menu runs, so it fires while the menu is open.
  if (*autoCloseMenus) PostUiCallback(CancelOpenMenu, kAutoCloseMenuDelayMs);
  window->ShowMenu(model, screenPoint, anchor);
}

// Finds the item, fills a menu with the entries for its kind and shows it at (x, y), given in the
// coordinates of the surface's view. An unknown kind, or an id that no longer exists, shows
// nothing.
void BrowserController::ShowItemMenu(UiSurface surface, const std::string& kind, const std::string& id, int x, int y) {
  CEF_REQUIRE_UI_THREAD();
  // The range test has to pass before `surface` is used as an index into `uiViews`.
  if (!mainWindow || !mainWindow->window() || surface < 0 || surface >= kUiSurfaceCount) return;
  CefRefPtr<CefBrowserView> view = uiViews[surface];
  if (!view) return;
  // The item is looked up before anything is built: a menu model holds its
  // delegate and the delegate its model, so a menu that is never shown
  // would keep itself alive.
  const Tab* tab = (kind == "tab" || kind == "login") ? model.FindTab(id) : nullptr;
  const Space* space = kind == "space" ? model.FindSpace(id) : nullptr;
  const Folder* folder = kind == "folder" ? model.FindFolder(id) : nullptr;
  const ExtensionRecord* record = (kind == "extension" && extensions) ? extensions->registry().Find(id) : nullptr;
  if (!tab && !space && !folder && !record) return;

  CefRefPtr<NativeMenu> menu = NativeMenu::Create();
  // `tab` is set for both "tab" and "login", so these two go by `kind`; the others can go by their
  // pointer, which a single kind sets.
  if (kind == "tab") AddTabMenuEntries(*this, *menu, *tab);
  if (kind == "login") AddLoginMenuEntries(*this, *menu, *tab);
  if (space) AddSpaceMenuEntries(*this, *menu, *space);
  if (folder) AddFolderMenuEntries(*this, *menu, *folder);
  if (record) AddExtensionMenuEntries(*menu, *record);
  CefPoint point(x, y);
  // Converts in place: (10, 20) in a view whose corner sits at (100, 50) on the screen becomes
  // (110, 70).
  view->ConvertPointToScreen(point);
  RunNativeMenu(menu->model(), point, CEF_MENU_ANCHOR_TOPLEFT);
}

std::vector<AccountChoice> BrowserController::AccountChoices(const std::string& spaceId) const {
  CEF_REQUIRE_UI_THREAD();
  std::vector<AccountChoice> choices;
  const Space* space = model.FindSpace(spaceId);
  if (!space) return choices;
  // The workspace itself comes first, under its own id: with two accounts there are three choices,
  // with none there is still one. An id that is no workspace gives an empty list.
  choices.push_back({space->id, I18n::Translate("login.defaultSuffix", {{"name", space->name}})});
  for (const Folder* account : model.AccountsInSpace(spaceId)) choices.push_back({account->id, account->name});
  return choices;
}

void BrowserController::ShowMainMenu(int x, int y) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowserView> toolbar = uiViews[kUiToolbar];
  if (!mainWindow || !mainWindow->window() || !toolbar) return;
  CefRefPtr<NativeMenu> menu = NativeMenu::Create();
  menu->AddItem(Label("tab.new"), CommandAction(kCommandNewTab), true);
  menu->AddItem(Label("space.newMenu"), CommandAction(kCommandNewSpace), true);
  menu->AddSeparator();
  menu->AddItem(Label("bookmarks.title"), CommandAction(kCommandBookmarks), true);
  menu->AddItem(Label("history.title"), CommandAction(kCommandHistory), true);
  menu->AddItem(Label("downloads.title"), CommandAction(kCommandDownloads), true);
  menu->AddItem(Label("extensions.title"), CommandAction(kCommandExtensions), true);
  menu->AddItem(Label("proxy.title"), OpenSheetAction("settings", {{"section", "proxy"}}), true);
  menu->AddSeparator();
  // AddSubMenu returns the submenu's model. Entries added with it as first argument land inside;
  // those without it go to the top level again, as find and print do below.
  CefRefPtr<CefMenuModel> zoom = menu->AddSubMenu(Label("zoom.title"));
  menu->AddItem(zoom, Label("zoom.in"), CommandAction(kCommandZoomIn), true);
  menu->AddItem(zoom, Label("zoom.out"), CommandAction(kCommandZoomOut), true);
  menu->AddItem(zoom, Label("zoom.reset"), CommandAction(kCommandZoomReset), true);
  menu->AddItem(Label("find.inPageMenu"), CommandAction(kCommandFind), true);
  menu->AddItem(Label("print.menu"), CommandAction(kCommandPrint), true);
  CefRefPtr<CefMenuModel> tools = menu->AddSubMenu(Label("native.moreTools"));
  menu->AddItem(tools, Label("page.viewSource"), OnController([](BrowserController& c) { c.ViewPageSource(); }), true);
  menu->AddItem(tools, Label("devtools.title"), CommandAction(kCommandDevTools), true);
  menu->AddSeparator();
  menu->AddItem(Label("settings.title"), CommandAction(kCommandSettings), true);
  menu->AddItem(Label("app.quit"), CommandAction(kCommandQuit), true);
  CefPoint point(x, y);
  toolbar->ConvertPointToScreen(point);
  RunNativeMenu(menu->model(), point, CEF_MENU_ANCHOR_TOPRIGHT);
}

// The "http" prefix covers https as well, and turns away a URL that already starts with
// "view-source:", so the prefix is not added twice. With no active tab nothing happens.
void BrowserController::ViewPageSource() {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(model.ActiveTabId());
  if (!tab || tab->url.rfind("http", 0) != 0) return;
  NewTab(tab->space_id, "view-source:" + tab->url, true, tab->id, "");
}

}  // namespace quorl
