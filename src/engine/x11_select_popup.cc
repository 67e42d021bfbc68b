/*
 * Carries a page's select list into a native menu and the choice back again. PageStream installs
 * the watcher script; a press on a select sends a JSON report, which ParseSelectPopup checks and
 * turns into a SelectPopup, from which BuildSelectMenu makes the menu. The choice returns through
 * ChooseSelectOptionExpression, evaluated in the world that reported. An option's position in the
 * list ties the steps together: it is the offset of its command id and the selectedIndex set in
 * the page, so no step may drop or reorder options.
 */
#include "engine/x11_select_popup.h"

#include <algorithm>

namespace cef_engine {
namespace {

using json = nlohmann::json;

// Beyond these a report is not a select a person could read through.
constexpr size_t kMaxOptions = 2000;
constexpr size_t kMaxLabelBytes = 160;
// Group label rows take ids of their own, far above any option's.
constexpr int kSelectGroupRowBase = 1000000;

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string Cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out; while it is a continuation byte, the cut would split a
  // character. With limit 160 and a three-byte character at bytes 159 to 161, end moves back to
  // 159, and the ellipsis adds three bytes.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\xE2\x80\xA6";
}

// A missing or non-numeric value reads as 0, and fractions are dropped toward zero (12.7 gives
// 12). The clamp comes before the cast because converting a double outside int's range is
// undefined.
int IntOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  return static_cast<int>(std::clamp(value, -1e6, 1e6));
}

}  // namespace

// The script remembers the last select pressed, and a later choice acts on that one if it is still
// in the document. Cancelling the press also cancels the focus it would give, hence the explicit
// focus() call. Frame offsets are added so that x and y count from the outermost frame that can be
// reached.
const std::string& SelectWatcherScript() {
  // Runs once per document in the isolated world. The press is taken in the
  // capture phase on the window, before the page's own handlers; a select
  // the page drew itself (appearance: base-select) opens in the page and is
  // left alone.
  static const std::string script = R"JS((() => {
  if (window.__ombrixSelectWatcher) return;
  const state = { select: null };
  window.__ombrixSelectWatcher = state;
  window.__ombrixChooseOption = (index) => {
    const select = state.select;
    if (!select || !select.isConnected) return false;
    if (select.selectedIndex !== index) {
      select.selectedIndex = index;
      select.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }
    return true;
  };
  addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !event.isTrusted || !(event.target instanceof Element)) return;
    const select = event.target.closest('select');
    if (!select || select.multiple || select.size > 1 || select.disabled) return;
    if (getComputedStyle(select).appearance === 'base-select') return;
    event.preventDefault();
    select.focus();
    state.select = select;
    const box = select.getBoundingClientRect();
    let x = box.left, y = box.top;
    try {
      for (let w = window; w.frameElement; w = w.parent) {
        const frame = w.frameElement.getBoundingClientRect();
        x += frame.left + w.frameElement.clientLeft;
        y += frame.top + w.frameElement.clientTop;
      }
    } catch (e) {}
    const options = [];
    for (const option of select.options) {
      const group = option.parentElement && option.parentElement.tagName === 'OPTGROUP' ? option.parentElement : null;
      options.push({ label: option.label, group: group ? group.label : '',
                     disabled: option.disabled || !!(group && group.disabled) });
    }
    window.__ombrixSelectOpened(JSON.stringify({ x, y, width: box.width, height: box.height,
                                                 selected: select.selectedIndex, options }));
  }, true);
})();)JS";
  return script;
}

std::optional<SelectPopup> ParseSelectPopup(const std::string& payload) {
  // With exceptions off, malformed JSON gives a discarded value, which fails the object check
  // below.
  const json report = json::parse(payload, nullptr, false);
  if (!report.is_object()) return std::nullopt;
  const auto options = report.find("options");
  if (options == report.end() || !options->is_array() || options->empty() || options->size() > kMaxOptions) {
    return std::nullopt;
  }
  SelectPopup popup;
  popup.bounds = CefRect(IntOf(report, "x"), IntOf(report, "y"), std::max(IntOf(report, "width"), 0),
                         std::max(IntOf(report, "height"), 0));
  for (const json& option : *options) {
    // One bad entry rejects the whole report: skipping it would shift the index of every later
    // option.
    if (!option.is_object()) return std::nullopt;
    SelectOption parsed;
    // Fetched as plain json because value() with a string default throws when the field holds
    // another type.
    const json label = option.value("label", json());
    const json group = option.value("group", json());
    parsed.label = Cut(label.is_string() ? label.get<std::string>() : "", kMaxLabelBytes);
    parsed.group = Cut(group.is_string() ? group.get<std::string>() : "", kMaxLabelBytes);
    const json disabled = option.value("disabled", json());
    parsed.disabled = disabled.is_boolean() && disabled.get<bool>();
    popup.options.push_back(std::move(parsed));
  }
  const int selected = IntOf(report, "selected");
  // -1 means no option is checked; with three options, a reported 3 becomes -1.
  popup.selected = selected >= 0 && selected < static_cast<int>(popup.options.size()) ? selected : -1;
  return popup;
}

// Evaluates to false, rather than throwing, in a world where the watcher has not run.
std::string ChooseSelectOptionExpression(int index) {
  return "window.__ombrixChooseOption ? window.__ombrixChooseOption(" + std::to_string(index) + ") : false";
}

CefRefPtr<CefMenuModel> BuildSelectMenu(const SelectPopup& popup, CefRefPtr<CefMenuModelDelegate> delegate) {
  CefRefPtr<CefMenuModel> menu = CefMenuModel::CreateMenuModel(delegate);
  std::string group;
  int groups = 0;
  for (size_t i = 0; i < popup.options.size(); ++i) {
    const SelectOption& option = popup.options[i];
    // A heading is added only where the group changes: groups A, A, none, A give headings before
    // the first and fourth options, with ids 1000000 and 1000001.
    if (option.group != group) {
      group = option.group;
      if (!group.empty()) {
        const int row = kSelectGroupRowBase + groups++;
        menu->AddItem(row, group);
        menu->SetEnabled(row, false);
      }
    }
    // Counted from the option's index, not the menu row, so headings do not shift it.
    const int id = kSelectCommandBase + static_cast<int>(i);
    // '&' marks an access key in a menu label; a page's '&' is a plain one.
    std::string label;
    // Grouped options are indented under their heading: "R&D" becomes "    R&&D".
    for (char c : (group.empty() ? "" : "    ") + option.label) {
      label += c;
      if (c == '&') label += '&';
    }
    menu->AddCheckItem(id, label);
    if (static_cast<int>(i) == popup.selected) menu->SetChecked(id, true);
    if (option.disabled) menu->SetEnabled(id, false);
  }
  return menu;
}

}  // namespace cef_engine
