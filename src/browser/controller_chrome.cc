// The status text of the active tab (the address of a hovered link) and the
// content focus. The text travels to the UI with the state ("statusUrl");
// nothing is drawn natively. An empty text clears only after a short pause,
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
  // The UI draws the text from the state: without a push a hovered link's
  // address would stay until some unrelated change.
  PushState();
}

void BrowserController::FocusContent() {
  CEF_REQUIRE_UI_THREAD();
  if (mainWindow) mainWindow->FocusContent();
}

}  // namespace quorl
