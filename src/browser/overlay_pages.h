// The overlay pages (sheet, peek, suggestion popup) and, at a desktop, the
// toolbar's page start after the sidebar's first picture
// (BrowserController::StartAfterSidebar); an overlay page at once when it is
// needed before that (browser_controller.cc). UI thread only.
#pragma once

namespace quorl {

class BrowserController;

// Creates the overlay pages' views and gives them to the window; once only.
void StartOverlayPages(BrowserController* controller);

// Loads the toolbar's page into its view, opened blank at a desktop; once
// only, and once the view's browser exists (else when it is created).
void StartToolbarPage(BrowserController* controller);

}  // namespace quorl
