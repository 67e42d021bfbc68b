/*
 * Runs state scripts in UI pages and remembers, per browser identifier, the size and hash of the
 * last one sent, so that an unchanged script can be left out. An answer given while a page loads
 * is noted apart from that record. The push after the load consumes the note and either copies it
 * into the record or sends the script regardless. Both maps are used on the UI thread without a
 * lock.
 */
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
  bool operator==(const SentText& other) const { return size == other.size && digest == other.digest; }
};

// By browser identifier; a UI page keeps its browser for the session.
std::unordered_map<int, SentText>& LastSent() {
  static std::unordered_map<int, SentText> sent;
  return sent;
}

// The answers to "state.get" given while a page loaded, by browser; the
// page's load takes its entry.
std::unordered_map<int, SentText>& AnsweredWhileLoading() {
  static std::unordered_map<int, SentText> answered;
  return answered;
}

SentText DigestOf(const std::string& script) {
  return SentText{script.size(), std::hash<std::string_view>()(script)};
}

}  // namespace

std::string StateScript(const std::string& stateJson) { return "window.quorl&&quorl._state(" + stateJson + ");"; }

bool PushStateScript(const CefRefPtr<CefBrowser>& browser, const std::string& script, bool onlyIfChanged) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return false;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return false;
  const SentText text = DigestOf(script);
  // A browser seen for the first time gets a zero entry here, which no StateScript text equals,
  // since the wrapper alone makes its size non-zero.
  SentText& last = LastSent()[browser->GetIdentifier()];
  if (onlyIfChanged && last == text) return false;
  last = text;
  frame->ExecuteJavaScript(script, "", 0);
  return true;
}

void NoteStateAnswerWhileLoading(const CefRefPtr<CefBrowser>& browser, const std::string& script) {
  CEF_REQUIRE_UI_THREAD();
  if (browser) AnsweredWhileLoading()[browser->GetIdentifier()] = DigestOf(script);
}

bool PushStateAfterLoad(const CefRefPtr<CefBrowser>& browser, const std::string& script) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return false;
  auto answered = AnsweredWhileLoading().find(browser->GetIdentifier());
  if (answered != AnsweredWhileLoading().end()) {
    const SentText text = DigestOf(script);
    const bool same = answered->second == text;
    AnsweredWhileLoading().erase(answered);
    if (same) {
      // Recorded as though the script had been pushed, so a later onlyIfChanged push of the same
      // text is left out.
      LastSent()[browser->GetIdentifier()] = text;
      return true;
    }
  }
  return PushStateScript(browser, script, false);
}

}  // namespace quorl
