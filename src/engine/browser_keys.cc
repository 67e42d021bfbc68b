// Key events from the application. The client's keyboard handler sees each
// key first (OnPreKeyEvent) and may keep it; the character event that
// follows a kept key-down is dropped with it. The rest go to the page as
// Input.dispatchKeyEvent, with the modifier bits DevTools uses, except the
// chords Chromium's own window would act on (chromium_chords.h), which
// reach the page's scripts alone.
#include "engine/browser_impl.h"

#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/chromium_chords.h"
#include "engine/devtools_methods.h"
#include "engine/utf8_encode.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

// DevTools' modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int WireModifiers(uint32_t flags) {
  int modifiers = 0;
  if (flags & EVENTFLAG_ALT_DOWN) modifiers |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) modifiers |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) modifiers |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) modifiers |= 8;
  return modifiers;
}

}  // namespace

void BrowserImpl::SendKeyEvent(const CefKeyEvent& event) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  const bool key_down = event.type == KEYEVENT_RAWKEYDOWN || event.type == KEYEVENT_KEYDOWN;
  if (event.type == KEYEVENT_CHAR && suppress_next_char_) {
    suppress_next_char_ = false;
    return;
  }
  if (key_down) suppress_next_char_ = false;
  if (CefRefPtr<CefKeyboardHandler> handler = client_ ? client_->GetKeyboardHandler() : nullptr) {
    bool is_shortcut = false;
    if (handler->OnPreKeyEvent(this, event, nullptr, &is_shortcut)) {
      // Alt+1 must not also type "1" into the page.
      suppress_next_char_ = key_down;
      return;
    }
  }
  static const char* const kTypes[] = {"rawKeyDown", "keyDown", "keyUp", "char"};
  json params = {{"type", kTypes[event.type]},
                 {"modifiers", WireModifiers(event.modifiers)},
                 {"windowsVirtualKeyCode", event.windows_key_code},
                 {"nativeVirtualKeyCode", event.native_key_code}};
  if (event.type == KEYEVENT_CHAR && event.character) params["text"] = Utf8FromCodePoint(event.character);
  SendKeyToPage(std::move(params), event.modifiers);
}

void BrowserImpl::SendKeyToPage(json params, uint32_t flags) {
  CEF_REQUIRE_UI_THREAD();
  const std::string type = params.value("type", "");
  const int code = params.value("windowsVirtualKeyCode", 0);
  if (type != "char" && IsChromiumWindowChord(code, flags)) {
    const char* dom_type = type == "keyUp" ? "keyup" : "keydown";
    LOG(INFO) << "key " << code << " (modifiers " << flags << ") is one Chromium's window acts on: "
              << dom_type << " to the page's scripts only";
    SendToPage(devtools::kRuntimeEvaluate,
               {{"expression", PageKeyEventExpression(dom_type, code, flags)}, {"userGesture", true}});
    return;
  }
  SendToPage(devtools::kInputDispatchKeyEvent, std::move(params));
}

}  // namespace cef_engine
