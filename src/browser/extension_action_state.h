// What extensions set on their toolbar button through chrome.action (and
// chrome.browserAction): badge text, badge colours and title, for the whole
// extension context or for one tab of it, the tab's value winning. The
// toolbar draws the button of the active tab's context with these values.
// Chromium's own action state is never shown (the toolbar is the
// program's), so the calls are answered here, with the program's tab ids.
//
// Owned by the BrowserController; UI thread only. Nothing is kept across
// starts, as in Chrome.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "browser/json_util.h"

namespace quorl {

class ExtensionActionState {
 public:
  // The keys that can be set: "text", "color", "textColor", "title".
  static bool IsKey(const std::string& key);

  // Sets (a null value clears) one key for the extension in the context,
  // for one tab when `tabId` (a model tab id) is not empty; true when the
  // value changed.
  bool Set(const std::string& contextId, const std::string& extensionId, const std::string& tabId,
           const std::string& key, json value);
  // The tab's value, else the context's, else null.
  json Get(const std::string& contextId, const std::string& extensionId, const std::string& tabId,
           const std::string& key) const;
  // Drops what was set for a tab that closed.
  void ForgetTab(const std::string& tabId);

  // What the toolbar draws on the extension's button while `tabId` is the
  // active tab of the context: {"text", "color", "textColor", "title"},
  // each only when set; an empty object when nothing is.
  json ForButton(const std::string& contextId, const std::string& extensionId, const std::string& tabId) const;

 private:
  // (context id, extension id, tab id or "") -> key -> value.
  std::map<std::tuple<std::string, std::string, std::string>, std::map<std::string, json>> values_;
};

// A colour as Chrome's action calls take it ("#rgb", "#rrggbb" or an array
// of four numbers 0 to 255) as [r, g, b, a]; null when it is none of these.
json ParseActionColor(const json& value);

}  // namespace quorl
