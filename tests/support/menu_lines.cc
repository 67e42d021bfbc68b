/*
 * Flattens a menu into text by walking it depth first, each submenu's entries directly after its
 * own line.
 */
#include "support/menu_lines.h"

namespace test_support {
namespace {

void AppendLines(CefRefPtr<CefMenuModel> menu, const std::string& indent, std::vector<std::string>& lines) {
  if (!menu) return;
  for (size_t i = 0; i < menu->GetCount(); ++i) {
    const cef_menu_item_type_t type = menu->GetTypeAt(i);
    if (type == MENUITEMTYPE_SEPARATOR) {
      lines.push_back(indent + "-");
      continue;
    }
    // The marks are added in a fixed order that expected lines must match: a checked, disabled
    // item 7 named "Mute" reads "7 Mute [x] [off]".
    std::string line = indent + std::to_string(menu->GetCommandIdAt(i)) + " " + menu->GetLabelAt(i).ToString();
    if (type == MENUITEMTYPE_CHECK) line += menu->IsCheckedAt(i) ? " [x]" : " [ ]";
    if (!menu->IsEnabledAt(i)) line += " [off]";
    if (type == MENUITEMTYPE_SUBMENU) line += " >";
    lines.push_back(line);
    if (type == MENUITEMTYPE_SUBMENU) AppendLines(menu->GetSubMenuAt(i), indent + "  ", lines);
  }
}

}  // namespace

std::vector<std::string> MenuLines(CefRefPtr<CefMenuModel> menu) {
  std::vector<std::string> lines;
  AppendLines(menu, "", lines);
  return lines;
}

}  // namespace test_support
