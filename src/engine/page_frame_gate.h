// Which of a page's pictures the desktop window may show. The window draws
// each page from the last picture its screencast sent; for an overlay page
// that is about to draw something new (a sheet's next dialog), that last
// picture is what it showed before, which must not appear as the new
// content. The program holds the page's pictures while it redraws and lets
// them through from the moment the page says its new content was drawn; the
// window leaves a held page out (what lies beneath shows) and repaints when
// the gate opens.
//
// Times are wall-clock milliseconds since the epoch, the clock of a page's
// Date.now() and of a screencast frame's metadata. UI thread only.
#pragma once

#include <cstddef>
#include <functional>

#include "engine/cef_browser.h"

namespace cef_engine {

// None of the page's pictures is shown until ShowPageFramesFrom.
void HoldPageFrames(const CefRefPtr<CefBrowser>& browser);
// The page's pictures made at `wall_ms` or later are shown; 0 shows all.
void ShowPageFramesFrom(const CefRefPtr<CefBrowser>& browser, double wall_ms);
// Whether a picture of the page (by browser identifier) made at `made_at_ms`
// may be shown.
bool PageFrameShown(int browser_id, double made_at_ms);
// `observer` runs after every change of a gate (a window repaints) until it
// is removed with the returned id; an observer removed while the gates'
// change is being told is not run after it.
int AddPageFrameGateObserver(std::function<void()> observer);
void RemovePageFrameGateObserver(int id);
// How many observers are registered (a closed window leaves none behind).
size_t PageFrameGateObserverCount();

}  // namespace cef_engine
