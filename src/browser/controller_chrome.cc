// The status text of the active tab (the address of a hovered link) and the
// content focus. The text reaches the sidebar page as its own small event
// ("statusUrl" {"url"}) and stays in the state ("statusUrl") for later full
// pushes; nothing is drawn natively. An empty text clears only after a short pause,
// so moving from one link to the next does not flicker. UI thread only.
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int64_t kStatusClearDelayMs = 75;

}  // namespace

void BrowserController::RefreshStatusBubble(const std::string& text, bool immediate) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || !mainWindow->window() || closing) return;
  const int generation = ++statusBubbleGeneration;
  if (text.empty() && !immediate) {
    PostUiTask(
        [generation] {
          BrowserController* controller = Instance();
          if (controller && controller->statusBubbleGeneration == generation) {
            controller->RefreshStatusBubble("", true);
          }
        },
        kStatusClearDelayMs);
    return;
  }
  if (statusBubbleText == text) return;
  statusBubbleText = text;
  // The line travels alone, to the pages that draw it: a whole state push
  // per hovered link would rebuild and send the full document (a megabyte
  // with thousands of proxy nodes) as fast as the pointer moves. The state
  // keeps the text for the pages' next full push.
  const json line{{"url", text}};
  EmitUiEvent(kUiSidebar, "statusUrl", line);
  if (mainWindow->IsPeekVisible() || peekOpening) EmitUiEvent(kUiPeek, "statusUrl", line);
}

void BrowserController::FocusContent() {
  CEF_REQUIRE_UI_THREAD();
  if (mainWindow) mainWindow->FocusContent();
}

}  // namespace quorl
