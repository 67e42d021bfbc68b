#include "browser/ui_state_push.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/cef_task.h"

namespace quorl {
namespace {

struct SentText {
  size_t size = 0;
  size_t digest = 0;
};

// By browser identifier; a UI page keeps its browser for the session.
std::unordered_map<int, SentText>& LastSent() {
  static std::unordered_map<int, SentText> sent;
  return sent;
}

}  // namespace

std::string StateScript(const std::string& stateJson) { return "window.quorl&&quorl._state(" + stateJson + ");"; }

bool PushStateScript(const CefRefPtr<CefBrowser>& browser, const std::string& script, bool onlyIfChanged) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return false;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return false;
  const SentText text{script.size(), std::hash<std::string_view>()(script)};
  SentText& last = LastSent()[browser->GetIdentifier()];
  if (onlyIfChanged && last.size == text.size && last.digest == text.digest) return false;
  last = text;
  frame->ExecuteJavaScript(script, "", 0);
  return true;
}

}  // namespace quorl
