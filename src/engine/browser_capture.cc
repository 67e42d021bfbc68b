// Pictures of a browser's page (Page.captureScreenshot): the engine's own
// (CaptureScreenshot, for a window's composed picture) and the
// application's, sent through ExecuteDevToolsMethod.
//
// Chromium draws a page while it is the front tab of its window, or while
// something captures it. A page that a link or a script opened in a new tab
// is a tab beside its opener in the opener's window, so whichever of the two
// is not shown is behind the other; a moment after it went behind, its last
// picture is gone as well, and a capture of it would wait for a frame that
// never comes. So each capture holds a screencast on the engine's session
// of the page until it is answered: Chromium counts a screencast as a
// capturer and keeps the page drawing, still behind (hidden to its scripts)
// and with the window showing what it showed. The screencast itself asks
// for no frames, but it costs a capture a round of Chromium's work: only a
// page that may be behind is held so (a page the engine made is alone in
// its window until it opens a tab beside itself). UI thread.
#include "engine/browser_impl.h"

#include "engine/cef_parser.h"
#include "engine/cef_task.h"
#include "engine/devtools_methods.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// Every this many frames one would be sent: none comes while a capture
// lasts.
constexpr int kNoScreencastFrames = 1 << 30;

// Whether a page may be behind another tab of its Chromium window. A page
// Chromium opened (`is_popup`) is a tab of the window Chromium chose for
// it; a page the engine made has a window of its own, where it is in front
// until it opens a page beside itself (numbered from 1 as they open, so
// `next_popup_id` is 1 until then).
bool MayBeBehind(bool is_popup, int next_popup_id) { return is_popup || next_popup_id > 1; }

}  // namespace

void BrowserImpl::HoldDrawingForCapture() {
  CEF_REQUIRE_UI_THREAD();
  if (capture_holds_++ > 0 || !MayBeBehind(is_popup_, next_popup_id_)) return;
  SendToPage(dt::kPageStartScreencast,
             {{"format", "jpeg"}, {"quality", 1}, {"maxWidth", 1}, {"maxHeight", 1}, {"everyNthFrame", kNoScreencastFrames}});
}

void BrowserImpl::ReleaseDrawingForCapture() {
  CEF_REQUIRE_UI_THREAD();
  if (capture_holds_ == 0 || --capture_holds_ > 0) return;
  // A page that came to be behind while it was captured stops a screencast
  // that never started: Chromium refuses that, harmlessly.
  if (!MayBeBehind(is_popup_, next_popup_id_)) return;
  SendToPage(dt::kPageStopScreencast, json::object());
}

void BrowserImpl::CaptureScreenshot(std::function<void(bool ok, std::string png)> done) {
  CEF_REQUIRE_UI_THREAD();
  HoldDrawingForCapture();
  // Answered also when the browser closed meanwhile (a failure then).
  SendToPage(dt::kPageCaptureScreenshot, {{"format", "png"}},
             [weak = GetWeakPtr(), done](bool ok, const json& result) {
               if (CefRefPtr<BrowserImpl> self = weak.get()) self->ReleaseDrawingForCapture();
               if (!ok) return done(false, "");
               CefRefPtr<CefBinaryValue> png = CefBase64Decode(result.value("data", ""));
               if (!png) return done(false, "");
               done(true, png->bytes());
             });
}

}  // namespace cef_engine
