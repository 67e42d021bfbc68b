// The key presses of `ombrix_page_action` "press_key": a key name (DOM key
// values: "Enter", "Tab", "ArrowDown", "a", "7", " "...) turned into the
// parameters of Input.dispatchKeyEvent, so the page gets trusted input and
// its default actions run (a form submits on Enter, focus moves on Tab, a
// letter is typed into the focused field), where an event made by a script
// does nothing but call the page's listeners. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browser/json_util.h"

namespace quorl {

// The events of one press of `key`, in order (key down, key up); no value
// for a name that is neither a known key nor one character.
std::optional<std::vector<json>> KeyPressEvents(const std::string& key);

}  // namespace quorl
