// The system's printers, through the print service's command-line client
// (CUPS): `lpstat` lists them and `lp` sends a document to one. Both are
// spawned from an argument vector with a time limit, never through a shell.
//
// Blocking (each call waits for its helper): call off the UI thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct PrinterList {
  // false when no print service answered: no `lpstat` on PATH, or it
  // reports that no scheduler is running.
  bool service = false;
  // Every destination the service lists, in its order.
  std::vector<std::string> printers;
  // The service's default destination; "" when it has none.
  std::string default_printer;
};

PrinterList ListPrinters();

// Sends the PDF at `pdf` to `printer` as a job named `title`. "" when the
// service took the job, else what went wrong, for the log.
std::string SendToPrinter(const std::string& printer, const std::filesystem::path& pdf, const std::string& title);

}  // namespace platform
