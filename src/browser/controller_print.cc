/*
 * Prints a tab by having Chromium lay it out as a PDF, which is then saved in the downloads folder
 * or handed to a printer. RequestPrint opens the print sheet or, without desktop windows, runs a
 * default job through PrintTab. Tab and controller state is read on the UI thread, files and the
 * print service are used on a file thread, and the answer is posted back to the UI thread.
 * Closures therefore carry copies of what they need and look the controller up again, since it may
 * be gone by the time they run.
 */
#include "browser/controller_print.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "browser/browser_controller.h"
#include "browser/devtools_raw_call.h"
#include "browser/download_names.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_values.h"
#include "engine/x11_desktop.h"
#include "platform/file_move.h"
#include "platform/json_raw.h"
#include "platform/printers.h"

namespace quorl {
namespace fs = std::filesystem;
namespace {

// The error is a text key such as "ui.print.noTab", not a readable sentence; the detailed reasons
// go to the log.
json PrintFailure(const std::string& key) { return json{{"ok", false}, {"error", key}}; }

// Has Chromium lay the page out for paper as the job says; `done` gets the
// PDF's bytes, or nothing (a page range beyond the document, a closed tab).
void PrintPdf(BrowserController& controller, CefRefPtr<CefBrowser> browser, const PrintJob& job,
              std::function<void(std::optional<std::string>)> done) {
  json params = {{"landscape", job.landscape},
                 {"printBackground", job.background},
                 {"displayHeaderFooter", false},
                 {"transferMode", "ReturnAsBase64"}};
  // Left out when empty, which makes Chromium print the whole document; "1-3" would print the
  // first three pages.
  if (!job.pages.empty()) params["pageRanges"] = job.pages;
  // The document is read straight out of the result's text: a long page
  // makes megabytes of Base64.
  SendDevToolsMethodRaw(
      controller, browser, "Page.printToPDF", cef_engine::DictionaryFromJson(params),
      [done](bool ok, const std::string& reply) {
        std::optional<std::string> pdf;
        if (ok) {
          // `member` is a view into `reply`, so it is turned into a string of its own while
          // `reply` is still alive. A missing member, a value that is no string and an empty
          // document all end in the same failure below.
          const std::optional<std::string_view> member = platform::RawJsonMember(reply, "data");
          const std::optional<std::string> text = member ? platform::RawJsonString(*member) : std::nullopt;
          if (text) pdf = Base64Decode(*text);
        }
        if (!pdf || pdf->empty()) {
          LOG(WARNING) << "Chromium printed no PDF: " << (ok ? std::string("no document in its answer") : reply);
          return done(std::nullopt);
        }
        done(std::move(pdf));
      },
      DevToolsCaller::kProgram);
}

// The PDF in `folder` under a free name for `name`, never over another
// file: a name taken meanwhile moves on to the next free one. Empty when it
// could not be written.
fs::path WritePdfInto(const fs::path& folder, const std::string& name, const std::string& pdf,
                      const std::set<std::string>& inFlight) {
  // An error here is not tested: if the folder could not be made, the write below fails and
  // reports it.
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  // Choosing a name and creating the file are two steps, so another program can take the name in
  // between. WriteNewFile then answers EEXIST and the next round chooses afresh; any other error
  // would not be cured by a new name and ends at once. Three collisions in a row give the empty
  // path.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const fs::path target = UniqueDownloadPath(folder, name, inFlight);
    if (target.empty()) return {};
    const int error = platform::WriteNewFile(target, pdf, 0644);
    if (error == 0) return target;
    if (error != EEXIST) {
      LOG(WARNING) << "could not write " << target << ": " << std::strerror(error);
      return {};
    }
  }
  return {};
}

// Hands the PDF to a printer the print service lists, through a folder only
// this user can enter, removed afterwards. "" when the service took it.
std::string SendPdfToPrinter(const std::string& printer, const std::string& name, const std::string& title,
                             const std::string& pdf) {
  // Listed anew for each job, because the printer may have gone since the choice was made. The
  // name must match an entry exactly to get any further.
  const platform::PrinterList list = platform::ListPrinters();
  if (std::find(list.printers.begin(), list.printers.end(), printer) == list.printers.end()) {
    return "the print service does not list it";
  }
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "ombrix-print-XXXXXX").string();
  // `ec` is tested first, so no folder is made from a failed temporary path. mkdtemp writes the
  // final name over the X's in `pattern`, so `folder` may be taken from it only afterwards.
  if (ec || !::mkdtemp(pattern.data())) return "no private temporary folder could be made";
  const fs::path folder = pattern;
  const fs::path file = folder / SanitizeDownloadName(name);
  const int error = platform::WriteNewFile(file, pdf, 0600);
  const std::string result = error ? std::string("the document could not be written: ") + std::strerror(error)
                                   : platform::SendToPrinter(printer, file, title);
  // Runs after a failed write too. The file is gone from here on, so SendToPrinter must have
  // handed the document over before it returns.
  fs::remove_all(folder, ec);
  return result;
}

// The names downloads still running will take.
std::set<std::string> RunningDownloadTargets(const BrowserController& controller) {
  // A running download's final name may not exist on disk yet, so looking at the disk alone could
  // count it as free.
  std::set<std::string> taken;
  for (const DownloadRecord& record : controller.downloads) {
    if (record.state != kDownloadInProgress) continue;
    if (!record.target.empty()) taken.insert(record.target);
    if (!record.path.empty()) taken.insert(record.path);
  }
  return taken;
}

}  // namespace

void RequestPrint(BrowserController& controller, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  const TabRuntime* runtime = controller.FindTabByBrowser(browser);
  const Tab* tab = runtime ? controller.model.FindTab(runtime->tabId) : nullptr;
  if (!tab) return;
  if (cef_engine::DesktopWindowsActive()) {
    controller.ShowSheet("print", json{{"tab", tab->id}, {"title", tab->title}, {"url", tab->url}});
    return;
  }
  // Only the tab is set, so the rest of the job keeps PrintJob's defaults, and the outcome goes to
  // the log alone.
  PrintJob job;
  job.tabId = tab->id;
  PrintTab(controller, job, [](const json& result) {
    if (result.value("ok", false)) {
      LOG(INFO) << "the page was saved as " << result.value("path", "");
    } else {
      LOG(WARNING) << "the page could not be saved as a PDF";
    }
  });
}

void ListPrintDestinations(std::function<void(json)> done) {
  // Asking the print service can block, so it happens off the UI thread; `done` runs later, back
  // on it.
  PostTask(TID_FILE_USER_BLOCKING, [done] {
    const platform::PrinterList list = platform::ListPrinters();
    const json answer = {{"service", list.service}, {"printers", list.printers}, {"default", list.default_printer}};
    PostUiTask([done, answer] { done(answer); });
  });
}

void PrintTab(BrowserController& controller, const PrintJob& job, std::function<void(json)> done) {
  CEF_REQUIRE_UI_THREAD();
  const TabRuntime* runtime = controller.FindTabRuntime(job.tabId);
  const Tab* tab = controller.model.FindTab(job.tabId);
  if (!tab || !runtime || !runtime->browser) {
    // Posted rather than called, so the caller is not re-entered before PrintTab returns.
    PostUiTask([done] { done(PrintFailure("ui.print.noTab")); });
    return;
  }
  // Name, URL and title are copied now: the tab may navigate or close while Chromium prints, and
  // `tab` must not be used after that.
  const std::string name = PdfNameForPage(tab->title, tab->url);
  PrintPdf(controller, runtime->browser, job,
           [destination = job.destination, name, url = tab->url, title = tab->title,
            done](std::optional<std::string> pdf) {
             BrowserController* controller = BrowserController::Instance();
             if (!pdf || !controller) return done(PrintFailure("ui.print.failed"));
             if (destination == kPrintToPdf) {
               // The captures are evaluated here, still on the UI thread, because the folder and
               // the running downloads come from the controller. The file task then works on this
               // snapshot.
               PostTask(TID_FILE_USER_BLOCKING, [folder = controller->desktop.downloadsFolder(), name, url,
                                                 pdf = std::move(*pdf), inFlight = RunningDownloadTargets(*controller),
                                                 done] {
                 const fs::path written = WritePdfInto(folder, name, pdf, inFlight);
                 PostUiTask([written, url, done] {
                   BrowserController* controller = BrowserController::Instance();
                   if (written.empty()) return done(PrintFailure("ui.print.failed"));
                   // If the controller has gone meanwhile, the file stays and is still reported as
                   // saved; only the downloads entry is left out.
                   if (controller) AddFinishedDownload(*controller, written, url);
                   done(json{{"ok", true}, {"path", written.string()}});
                 });
               });
               return;
             }
             // Any destination other than kPrintToPdf is taken as a printer's name.
             PostTask(TID_FILE_USER_BLOCKING, [destination, name, title, pdf = std::move(*pdf), done] {
               const std::string error = SendPdfToPrinter(destination, name, title, pdf);
               if (!error.empty()) LOG(WARNING) << "could not print to " << destination << ": " << error;
               PostUiTask([done, ok = error.empty()] {
                 done(ok ? json{{"ok", true}} : PrintFailure("ui.print.sendFailed"));
               });
             });
           });
}

}  // namespace quorl
