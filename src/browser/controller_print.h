// Printing a tab: the print command (Ctrl+P, the main menu, the page menu)
// opens the print sheet for the tab; headless nobody could answer a sheet,
// so the page is saved as a PDF at once. The sheet asks for the
// destinations ("print.destinations": "Save as PDF" and the printers the
// print service lists) and sends its job ("print.run"). Chromium lays the
// page out for paper (Page.printToPDF); the PDF either lands in the
// Downloads folder under a free name and is listed as a finished download,
// or goes to the printer with `lp` from a private temporary folder that is
// removed afterwards.
//
// UI thread. The print service and the file writes run on a file thread;
// every answer comes back on the UI thread, never inside the call, and only
// while the controller still exists (BrowserController::Instance).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "browser/json_util.h"
#include "browser/print_job.h"
#include "engine/cef_browser.h"

namespace quorl {

class BrowserController;

// The print command for `browser`'s tab: the print sheet on a desktop, a PDF
// in the Downloads folder when headless. Nothing for a browser of no tab.
void RequestPrint(BrowserController& controller, CefRefPtr<CefBrowser> browser);

// The print service's printers for the sheet: {"service", "printers",
// "default"} (platform/printers.h).
void ListPrintDestinations(std::function<void(json)> done);

// Prints the job's tab: `done` gets {"ok": true} ("path" too for a PDF in the
// Downloads folder) or {"ok": false, "error": a message key of the sheet}.
void PrintTab(BrowserController& controller, const PrintJob& job, std::function<void(json)> done);

// Lists a file the browser itself wrote into the Downloads folder (a printed
// page) as a finished download (controller_downloads.cc).
void AddFinishedDownload(BrowserController& controller, const std::filesystem::path& path, const std::string& url);

}  // namespace quorl
