// A started controller on the fake engine for menu tests: starts it on a
// model, shows menus through the controller and reads back the menu the
// main window shows, as lines (menu_lines.h), and chooses from it the way a
// person would (engine/menu_choice.h).
#pragma once

#include <string>
#include <vector>

#include "browser/i18n.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "browser/workspace_store.h"
#include "engine/menu_choice.h"
#include "support/controller_test_base.h"
#include "support/menu_lines.h"

namespace test_support {

class MenuTestBase : public ControllerTestBase {
 protected:
  quorl::BrowserController& Start(quorl::Workspace model) {
    model.settings.onboarded = true;
    model.settings.startup = "restore";
    WriteWorkspace(quorl::WorkspaceToJson(model));
    return StartController();
  }

  CefRefPtr<CefWindow> Window() const { return controller_->mainWindow ? controller_->mainWindow->window() : nullptr; }
  CefRefPtr<CefMenuModel> Shown() const { return Window() ? Window()->shown_menu() : nullptr; }
  std::vector<std::string> ShownLines() const { return MenuLines(Shown()); }

  // The lines of the item menu of (kind, id) asked for by the sidebar.
  std::vector<std::string> ItemMenu(const std::string& kind, const std::string& id) {
    if (Window()) Window()->CancelMenu();
    controller_->ShowItemMenu(quorl::kUiSidebar, kind, id, 10, 20);
    return ShownLines();
  }

  // Chooses the entry with this label (at any depth) and lets its function
  // run; false when no shown entry has it or it cannot be chosen.
  bool Choose(const std::string& label) {
    const int id = IdOf(Shown(), label);
    if (id < 0 || !cef_engine::ChooseMenuItem(Window(), id)) return false;
    DrainUiTasks();
    return true;
  }

  // Runs the UI tasks posted so far (a marker posted now runs after them).
  static void DrainUiTasks() {
    bool drained = false;
    quorl::PostUiTask([&drained] { drained = true; });
    EXPECT_TRUE(RunUntil([&] { return drained; }));
  }

  static int IdOf(CefRefPtr<CefMenuModel> menu, const std::string& label) {
    if (!menu) return -1;
    for (size_t i = 0; i < menu->GetCount(); ++i) {
      if (menu->GetTypeAt(i) == MENUITEMTYPE_SEPARATOR) continue;
      if (menu->GetLabelAt(i).ToString() == label) return menu->GetCommandIdAt(i);
      if (menu->GetTypeAt(i) == MENUITEMTYPE_SUBMENU) {
        const int inner = IdOf(menu->GetSubMenuAt(i), label);
        if (inner >= 0) return inner;
      }
    }
    return -1;
  }

  // The sheet was asked to open in `mode` with `payload`: it waits for its
  // page (pendingSheet), or its "open" event reaches the sheet page (after
  // the backdrop, so this runs the UI tasks until it does). The event also
  // carries the sheet's frame, layout and backdrop; only the payload's own
  // members are compared.
  bool SheetOpened(const std::string& mode, const nlohmann::json& payload) {
    if (controller_->pendingSheet) {
      return controller_->pendingSheet->first == mode && controller_->pendingSheet->second == payload;
    }
    nlohmann::json event = payload;
    event["mode"] = mode;
    return RunUntil([&] {
      for (const nlohmann::json& sent : SheetOpens()) {
        bool same = true;
        for (const auto& [key, value] : event.items()) same = same && sent.contains(key) && sent[key] == value;
        if (same) return true;
      }
      return false;
    });
  }

  // The translated label of a message key, as the menus show it.
  static std::string T(const std::string& key, const std::map<std::string, std::string>& params = {}) {
    return quorl::I18n::Translate(key, params);
  }
};

}  // namespace test_support
