/*
 * Keeps the values an extension sets for its button in a map keyed by context, extension and tab,
 * where an empty tab id is the scope shared by all tabs. Set writes to exactly one scope, while
 * Get, and ForButton through it, let a tab's value hide the shared one. ParseActionColor stands
 * apart and brings colours into one form, an array of four integers.
 */
#include "browser/extension_action_state.h"

#include <array>
#include <cctype>

namespace quorl {

bool ExtensionActionState::IsKey(const std::string& key) {
  return key == "text" || key == "color" || key == "textColor" || key == "title";
}

// Returns whether anything changed. A null value removes the key, so with "3" shared and "5" on a
// tab, setting null on that tab makes Get return "3" again.
bool ExtensionActionState::Set(const std::string& contextId, const std::string& extensionId, const std::string& tabId,
                               const std::string& key, json value) {
  auto& values = values_[{contextId, extensionId, tabId}];
  auto current = values.find(key);
  if (value.is_null()) {
    if (current == values.end()) return false;
    values.erase(current);
    return true;
  }
  if (current != values.end() && current->second == value) return false;
  values[key] = std::move(value);
  return true;
}

json ExtensionActionState::Get(const std::string& contextId, const std::string& extensionId,
                               const std::string& tabId, const std::string& key) const {
  // The tab's own scope comes first, then the shared one; the fallback works per key, so a tab can
  // override the text and still inherit the title.
  for (const std::string& scope : {tabId, std::string()}) {
    auto values = values_.find({contextId, extensionId, scope});
    if (values == values_.end()) continue;
    if (auto value = values->second.find(key); value != values->second.end()) return value->second;
  }
  return json();
}

void ExtensionActionState::ForgetTab(const std::string& tabId) {
  // An empty id would match the shared scope and erase the values all tabs fall back to.
  if (tabId.empty()) return;
  std::erase_if(values_, [&](const auto& entry) { return std::get<2>(entry.first) == tabId; });
}

json ExtensionActionState::ForButton(const std::string& contextId, const std::string& extensionId,
                                     const std::string& tabId) const {
  json button = json::object();
  for (const char* key : {"text", "color", "textColor", "title"}) {
    json value = Get(contextId, extensionId, tabId, key);
    if (!value.is_null()) button[key] = std::move(value);
  }
  return button;
}

json ParseActionColor(const json& value) {
  if (value.is_array()) {
    if (value.size() != 4) return json();
    json color = json::array();
    for (const json& part : value) {
      if (!part.is_number()) return json();
      const double number = part.get<double>();
      if (number < 0 || number > 255) return json();
      // Fractions are cut off, not rounded: 127.9 becomes 127.
      color.push_back(static_cast<int>(number));
    }
    return color;
  }
  if (!value.is_string()) return json();
  const std::string text = value.get<std::string>();
  if (text.empty() || text[0] != '#' || (text.size() != 4 && text.size() != 7)) return json();
  for (size_t i = 1; i < text.size(); ++i) {
    // Checked before std::stoi, which throws on a part with no leading digit and silently stops at
    // a bad second one.
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return json();
  }
  const bool shortForm = text.size() == 4;
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    // The short form doubles each digit: "#f80" gives "ff", "88", "00" and so [255, 136, 0, 255].
    // The long form takes pairs at offsets 1, 3 and 5.
    const std::string part = shortForm ? std::string(2, text[1 + i]) : text.substr(1 + 2 * i, 2);
    rgb[i] = std::stoi(part, nullptr, 16);
  }
  return json::array({rgb[0], rgb[1], rgb[2], 255});
}

}  // namespace quorl
