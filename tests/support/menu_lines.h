// A menu model as lines of text, for tests that compare whole menus as data:
// one line per entry, "<id> <label>" with " [off]" for a disabled entry and
// " [x]" / " [ ]" for a check item; "-" for a separator; a submenu is
// "<id> <label> >" followed by its entries indented by two spaces.
#pragma once

#include <string>
#include <vector>

#include "engine/cef_menu_model.h"

namespace test_support {

std::vector<std::string> MenuLines(CefRefPtr<CefMenuModel> menu);

}  // namespace test_support
