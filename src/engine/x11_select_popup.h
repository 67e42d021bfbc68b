// The drop-down list of a page's <select> on the desktop window. Headless
// Chromium opens that list as a separate popup widget that no screencast
// shows, so a person clicking a select would see nothing open. The desktop
// window draws the list itself instead: a small script in an isolated world
// of each shown page (its own globals, invisible to the page's scripts)
// takes the left press on a single-choice select, keeps the page's own
// popup from opening, and reports the options, the selected one and the
// select's place through a binding that only that world can call. The
// window shows the options as a popup menu below the select (x11_menu.h);
// the chosen option is set in the page and announced with "input" and
// "change" events, as a person's choice would be.
//
// What comes through the binding is the page's word: it is parsed with
// limits here, and the menu stays within the page's view.
//
// Pure functions; the stream that installs the script and receives the
// reports is x11_page_stream.cc, the window that shows the menu is
// x11_window.cc. UI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cef_geometry.h"
#include "engine/cef_menu_model.h"

namespace cef_engine {

// The isolated world the script runs in, and the binding it reports through.
inline constexpr char kSelectWorldName[] = "ombrix-desktop-select";
inline constexpr char kSelectBindingName[] = "__ombrixSelectOpened";

struct SelectOption {
  std::string label;
  std::string group;  // the optgroup's label; empty outside one
  bool disabled = false;
};

struct SelectPopup {
  CefRect bounds;     // the select's box in the page's viewport
  int selected = -1;  // index into options; -1 when none is selected
  std::vector<SelectOption> options;
};

// The script for Page.addScriptToEvaluateOnNewDocument in kSelectWorldName.
const std::string& SelectWatcherScript();

// A report of the script; nullopt when it is not one (wrong shape, no
// options, too many). Labels are cut to a readable length.
std::optional<SelectPopup> ParseSelectPopup(const std::string& payload);

// The expression that chooses option `index` of the select last reported in
// the world it is evaluated in; true when the select is still there.
std::string ChooseSelectOptionExpression(int index);

// The menu for `popup`: option i has command id kSelectCommandBase + i; the
// selected one is checked, disabled ones disabled, each group's label a
// disabled row above its options.
inline constexpr int kSelectCommandBase = 1;
CefRefPtr<CefMenuModel> BuildSelectMenu(const SelectPopup& popup, CefRefPtr<CefMenuModelDelegate> delegate);

}  // namespace cef_engine
