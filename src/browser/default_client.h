// The client of browsers the engine opens by itself (windows of its own
// user interface and their popups). Such a browser never shows a page: the
// URL it is about to open is handed to BrowserController::AdoptPopup, which
// opens it as a tab in the workspace or account of the browser's profile,
// and the browser is closed. One that never navigates is closed after three
// seconds, and so is one that shows only one of the engine's own pages.
//
// The engine calls it on the UI thread; the controller is reached only
// through posted tasks that re-read BrowserController::Instance.
#pragma once

#include "engine/cef_client.h"

namespace quorl {

// The one process-wide default client, made on first use.
CefRefPtr<CefClient> DefaultClientInstance();

}  // namespace quorl
