// The overlay pages (sheet, peek, suggestion popup) start after the
// sidebar's first picture (BrowserController::StartAfterSidebar), or at once
// when one of them is needed before that (browser_controller.cc). UI thread
// only.
#pragma once

namespace quorl {

class BrowserController;

// Creates the overlay pages' views and gives them to the window; once only.
void StartOverlayPages(BrowserController* controller);

}  // namespace quorl
