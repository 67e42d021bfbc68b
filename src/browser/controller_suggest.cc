// The omnibox suggestion popup: the suggestion page (UI page 4) in an
// overlay under the toolbar's omnibox that cannot take activation, so the
// keyboard stays in the toolbar page, which forwards the keys. The page
// computes and draws the suggestions; this side places the overlay, gives
// the page the typed text, the keys and a backdrop, and closes it.
//
// Closed -> pending ("open" with the backdrop cut at once; the overlay shows on
// "suggest.ready" or 140 ms later) -> shown -> closed. Every open and close
// moves the suggestion generation on. UI thread only.
#include <algorithm>

#include "browser/backdrop_capture.h"
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/overlay_pages.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// The popup shows on "suggest.ready" or after this, whichever comes first.
constexpr int64_t kSuggestFallbackMs = 140;

}  // namespace

CefRect SuggestionRect(const CefRect& window, const CefRect& toolbar, const CefRect& omnibox) {
  const int left = std::max(0, toolbar.x + omnibox.x - 24);
  const int top = toolbar.y + toolbar.height;
  return CefRect(left, top, std::min(window.width - left, omnibox.width + 48), window.height - top);
}

void BrowserController::SetOmniboxRect(const CefRect& rect, int dlX, int dlY) {
  CEF_REQUIRE_UI_THREAD();
  omniboxRect = rect;
  if (dlX > 0) downloadButtonX = dlX;
  if (dlY > 0) downloadButtonY = dlY;
  OpenEarlySuggestion();
}

void BrowserController::OpenEarlySuggestion() {
  CEF_REQUIRE_UI_THREAD();
  if (!suggestEarlyText || !uiReady[kUiSuggest] || omniboxRect.width <= 0 || omniboxRect.height <= 0) return;
  const std::string text = std::move(*suggestEarlyText);
  suggestEarlyText.reset();
  OmniboxSuggest(text);
}

void BrowserController::OmniboxSuggest(const std::string& text) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow) return;
  if (!uiReady[kUiSuggest] || omniboxRect.width <= 0 || omniboxRect.height <= 0) {
    // Letters typed the moment the toolbar appears come before its report
    // of the omnibox's place, or before the suggestion page has loaded: the
    // popup opens with the newest of them once both are there. Typed
    // before the sidebar drew, the suggestion page starts now.
    suggestEarlyText = text;
    StartOverlayPages(this);
    return;
  }
  suggestEarlyText.reset();
  // The "open" of a pending popup is still on its way: it carries the newest
  // text, so the page never steps back to an older one.
  suggestText = text;
  if (mainWindow->IsSuggestVisible() || suggestPending) {
    EmitUiEvent(kUiSuggest, "omniQuery", json{{"text", text}});
    return;
  }
  // A sheet still shown now is one the toolbar's focus leaves open (the
  // welcome sheet, or one on its way): the popup's backdrop is cut beneath
  // every overlay, so over the sheet it would show the window undimmed, a
  // hole in the sheet. The omnibox still takes the text and Enter.
  if (SheetShowsBackdrop()) return;
  CloseExtensionPopup();
  SetPeekVisible(false, false);
  const CefRect rect = SuggestionRect(mainWindow->WindowBounds(), mainWindow->ToolbarBounds(), omniboxRect);
  const int gen = ++suggestGeneration;
  suggestPending = true;
  RequestBackdrop(rect, [gen, rect](json pieces) {
    BrowserController* controller = Instance();
    if (!controller || controller->suggestGeneration != gen || !controller->mainWindow || controller->closing) {
      return;
    }
    controller->FlushState(true);
    controller->EmitUiEvent(kUiSuggest, "open",
                            json{{"backdrop", std::move(pieces)},
                                 {"frame", RectToJson(rect)},
                                 {"gen", gen},
                                 {"layout", controller->LayoutJson(CefPoint(rect.x, rect.y))},
                                 {"mode", "omnibox"},
                                 {"text", controller->suggestText}});
    controller->suggestRect = rect;
    PostUiTask(
        [gen] {
          if (BrowserController* controller = Instance()) controller->OnSuggestReady(gen);
        },
        kSuggestFallbackMs);
  });
}

void BrowserController::OnSuggestReady(int gen) {
  CEF_REQUIRE_UI_THREAD();
  if (gen != suggestGeneration || !suggestPending || !mainWindow) return;
  suggestPending = false;
  mainWindow->ShowSuggestOverlay(suggestRect);
}

void BrowserController::OmniboxKey(const std::string& key, const std::string& text, bool alt) {
  CEF_REQUIRE_UI_THREAD();
  // Escape or Enter ends the typing: a text that waited opens nothing later.
  if (key == "Escape" || key == "Enter") suggestEarlyText.reset();
  if (mainWindow && (mainWindow->IsSuggestVisible() || suggestPending)) {
    EmitUiEvent(kUiSuggest, "omniKey", json{{"alt", alt}, {"key", key}, {"text", text}});
    return;
  }
  if (key == "Enter" && !text.empty()) OpenOmniboxInput(text, alt, "");
}

void BrowserController::CloseOmniboxSuggest() {
  CEF_REQUIRE_UI_THREAD();
  suggestEarlyText.reset();  // the person left the omnibox meanwhile
  if (!mainWindow || (!mainWindow->IsSuggestVisible() && !suggestPending)) return;
  ++suggestGeneration;
  suggestPending = false;
  mainWindow->HideSuggestOverlay();
  EmitUiEvent(kUiSuggest, "close", json::object());
  EmitUiEvent(kUiToolbar, "suggestClosed", json::object());
}

void BrowserController::FocusOmnibox() {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || mainWindow->IsPeekVisible()) return;
  mainWindow->FocusToolbar();
  const Tab* active = model.FindTab(model.ActiveTabId());
  const std::string url = active && !IsNewTabUrl(active->url) ? active->url : std::string();
  EmitUiEvent(kUiToolbar, "focusOmnibox", json{{"url", url}});
}

}  // namespace quorl
