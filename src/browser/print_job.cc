/*
 * Turns a print request into a checked PrintJob and makes the file name a page's PDF is saved
 * under. The range is cut at its commas and each piece must pass as a page or a span, so one bad
 * piece refuses the whole request. The functions share no state, and the accepted range stays
 * text.
 */
#include "browser/print_job.h"

#include <cctype>

#include "engine/cef_parser.h"

namespace quorl {
namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "n" or "n-m" with 1 <= n <= m.
bool IsPageSpan(const std::string& span) {
  const size_t dash = span.find('-');
  auto page = [](const std::string& digits) -> long {
    const std::string text = Trimmed(digits);
    // 0 stands for every refusal, as pages start at 1. At most six digits reach std::stol, which
    // would throw on a number too large for long.
    if (text.empty() || text.size() > 6) return 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    }
    return std::stol(text);
  };
  if (dash == std::string::npos) return page(span) >= 1;
  const long from = page(span.substr(0, dash));
  const long to = page(span.substr(dash + 1));
  return from >= 1 && to >= from;
}

}  // namespace

std::optional<PrintJob> PrintJobFromRequest(const json& request) {
  PrintJob job;
  job.tabId = JsonGetString(request, "tab", "");
  job.destination = JsonGetString(request, "destination", kPrintToPdf);
  if (job.destination.empty()) job.destination = kPrintToPdf;
  job.pages = Trimmed(JsonGetString(request, "pages", ""));
  job.landscape = JsonGetBool(request, "landscape", false);
  job.background = JsonGetBool(request, "background", false);
  size_t start = 0;
  // start may equal the size, so that a trailing comma is still judged: "1," leaves an empty piece
  // at 2, which is refused. An empty range skips the loop.
  while (!job.pages.empty() && start <= job.pages.size()) {
    const size_t comma = job.pages.find(',', start);
    if (!IsPageSpan(job.pages.substr(start, comma == std::string::npos ? std::string::npos : comma - start))) {
      return std::nullopt;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return job;
}

std::string PdfNameForPage(const std::string& title, const std::string& url) {
  std::string name = Trimmed(title);
  if (name.empty()) {
    CefURLParts parts;
    if (CefParseURL(url, parts)) name = parts.host.ToString();
  }
  if (name.empty()) name = "page";
  // The size check keeps the subtraction from wrapping on short names. "Report.PDF" ends up as
  // "Report.pdf".
  if (name.size() >= 4) {
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".pdf") name.resize(name.size() - 4);
  }
  return name + ".pdf";
}

}  // namespace quorl
