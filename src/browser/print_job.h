// What the print sheet asks for: where the page goes ("Save as PDF" or one
// of the system's printers), which pages, the orientation and whether
// backgrounds are printed. The sheet sends it as the "print.run" command.
//
// Plain data and pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "browser/json_util.h"

namespace quorl {

// The destination that writes a PDF into the Downloads folder.
inline constexpr char kPrintToPdf[] = "pdf";

struct PrintJob {
  std::string tabId;
  std::string destination = kPrintToPdf;  // kPrintToPdf or a printer's name
  std::string pages;                      // "1-3, 5"; empty: every page
  bool landscape = false;
  bool background = false;
};

// The job a "print.run" request describes; nothing when its page range is
// not a list of pages and spans ("2", "1-3", "1-3, 7").
std::optional<PrintJob> PrintJobFromRequest(const json& request);

// The PDF's file name for a page: its title, else its host, else "page",
// with ".pdf" (once).
std::string PdfNameForPage(const std::string& title, const std::string& url);

}  // namespace quorl
