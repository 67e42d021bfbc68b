// The controller's side of the keyboard shortcuts: every key-down event of
// a tab, a UI page or the window is looked up in the key table and, when
// bound, runs its command at once and goes no further; the UI lists the
// shortcuts, gives an action new chords (taking them from the others),
// resets them, and pauses the lookup while it records a chord. Changes are
// kept in the settings' overrides, saved with the workspace and pushed to
// the UI.
//
// UI thread only.
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/shortcut_keys.h"
#include "browser/shortcuts.h"
#include "browser/tab_fullscreen.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int kEscapeKeyCode = 27;

bool IsPlainEscapeDown(const CefKeyEvent& event) {
  constexpr uint32_t kChordFlags =
      EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN | EVENTFLAG_SHIFT_DOWN | EVENTFLAG_COMMAND_DOWN;
  return (event.type == KEYEVENT_RAWKEYDOWN || event.type == KEYEVENT_KEYDOWN) &&
         event.windows_key_code == kEscapeKeyCode && (event.modifiers & kChordFlags) == 0;
}

}  // namespace

bool BrowserController::OnPreKeyEvent(const CefKeyEvent& event) {
  CEF_REQUIRE_UI_THREAD();
  // Escape closes what is open over the window before any binding can take
  // it (the settings refuse to bind it, a hand-edited file may not): the
  // sheet or the find strip here, wherever the keyboard is; the suggestion
  // popup, the welcome sheet and a page's question (Escape answers it
  // Cancel) through their own pages, which get the key.
  // While a chord is being recorded the key belongs to the recorder.
  if (IsPlainEscapeDown(event) && !ShortcutsSuspended()) {
    if (mainWindow && (mainWindow->IsSuggestVisible() || suggestPending)) return false;
    if (sheetMode == "welcome" || sheetMode == "pagedialog") return false;
    if (!sheetMode.empty()) {
      CloseSheet(true);
      return true;
    }
    // A page in fullscreen: Escape leaves it, and does only that (a binding
    // a hand-edited file gave Escape does not run as well).
    if (fullscreen) {
      LeavePageFullscreen(*this);
      return true;
    }
  }
  const ShortcutMatch match = LookupShortcut(event);
  if (!match.found) return false;
  ExecuteCommand(match.command);
  return true;
}

void BrowserController::ApplyShortcuts(bool notify) {
  CEF_REQUIRE_UI_THREAD();
  RebuildShortcutTable(EffectiveShortcuts(model.settings.shortcuts, false));
  if (notify) PushState();
}

json BrowserController::ShortcutsJson() const {
  CEF_REQUIRE_UI_THREAD();
  const ShortcutOverrides& overrides = model.settings.shortcuts;
  const EffectiveShortcutMap effective = EffectiveShortcuts(overrides, false);
  json list = json::array();
  for (const ShortcutDefinition& row : ShortcutDefinitions()) {
    json keys = json::array();
    for (const Accelerator& chord : effective.at(row.id)) keys.push_back(FormatAccelerator(chord));
    list.push_back(json{{"custom", overrides.count(row.id) > 0}, {"group", row.group}, {"id", row.id}, {"keys", keys}});
  }
  return list;
}

json BrowserController::SetShortcut(const std::string& id, const std::vector<std::string>& keys) {
  CEF_REQUIRE_UI_THREAD();
  if (!FindShortcutDefinition(id)) return json{{"ok", false}, {"problem", "unknown"}};
  // All or nothing: one refused chord keeps every chord as it was.
  std::vector<Accelerator> chords;
  for (const std::string& text : keys) {
    const std::optional<Accelerator> chord = ParseAccelerator(text);
    if (!chord) return json{{"ok", false}, {"problem", "key"}};
    const std::string problem = CheckAcceleratorAllowed(*chord, false);
    if (!problem.empty()) return json{{"ok", false}, {"problem", problem}};
    chords.push_back(*chord);
  }
  const EffectiveShortcutMap before = EffectiveShortcuts(model.settings.shortcuts, false);
  model.settings.shortcuts = SetShortcutOverride(model.settings.shortcuts, id, chords, false);
  const EffectiveShortcutMap after = EffectiveShortcuts(model.settings.shortcuts, false);
  json taken = json::array();
  for (const auto& [action, chordsAfter] : after) {
    if (action != id && chordsAfter.size() < before.at(action).size()) taken.push_back(action);
  }
  RebuildShortcutTable(after);
  ScheduleSave();
  PushState();
  return json{{"ok", true}, {"taken", taken}};
}

void BrowserController::ResetShortcut(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  if (id.empty()) {
    model.settings.shortcuts.clear();
  } else if (const ShortcutDefinition* row = FindShortcutDefinition(id)) {
    // Giving the defaults back also takes them from whoever holds them now.
    model.settings.shortcuts =
        SetShortcutOverride(model.settings.shortcuts, id, ParseAcceleratorList(row->windowsKeys), false);
  }
  RebuildShortcutTable(EffectiveShortcuts(model.settings.shortcuts, false));
  ScheduleSave();
  PushState();
}

void BrowserController::SetShortcutRecording(bool on) {
  CEF_REQUIRE_UI_THREAD();
  if (ShortcutsSuspended() != on) SetShortcutsSuspended(on);
}

}  // namespace quorl
