// The sheet page's answer that it has drawn an open: "sheet.ready" with the
// open's generation and "drawnAt", the wall-clock time (milliseconds since
// the epoch) of the frame that first shows it. The window shows the sheet
// page's pictures from that frame on (an open holds them back, so the
// picture of an earlier sheet never stands in for this one), then the
// overlay is shown as for any ready answer. UI thread only.
#pragma once

namespace quorl {

class BrowserController;

void OnSheetPageDrawn(BrowserController& controller, int gen, double drawn_at_ms);

}  // namespace quorl
