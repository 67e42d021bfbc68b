#include "platform/printers.h"

#include <optional>
#include <sstream>

#include "platform/command_output.h"

namespace platform {
namespace {

constexpr int kListTimeoutMs = 5000;
// A large document takes a while to reach the spooler.
constexpr int kSendTimeoutMs = 60000;
// lpstat words its answers in the user's language ("scheduler is running",
// "system default destination: "): it is asked in the C locale, whose
// answers are the ones read below.
const std::vector<std::string> kUntranslated = {"LC_ALL=C"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> LpstatOutput(const char* option) {
  const std::optional<CommandResult> result = RunCommand({"lpstat", option}, "", kListTimeoutMs, kUntranslated);
  if (!result || result->exit_code != 0) return std::nullopt;
  return result->output;
}

}  // namespace

PrinterList ListPrinters() {
  PrinterList list;
  // "scheduler is running" / "scheduler is not running".
  const std::optional<std::string> scheduler = LpstatOutput("-r");
  const std::vector<std::string> said = scheduler ? Lines(*scheduler) : std::vector<std::string>();
  if (said.empty() || said.front() != "scheduler is running") return list;
  list.service = true;
  if (const std::optional<std::string> names = LpstatOutput("-e")) {
    for (const std::string& line : Lines(*names)) {
      // One destination per line; a name holds no blanks.
      if (line.find_first_of(" \t") == std::string::npos) list.printers.push_back(line);
    }
  }
  // "system default destination: NAME", or "no system default destination".
  if (const std::optional<std::string> fallback = LpstatOutput("-d")) {
    const std::string marker = "destination: ";
    const size_t at = fallback->find(marker);
    if (at != std::string::npos) {
      const std::vector<std::string> rest = Lines(fallback->substr(at + marker.size()));
      if (!rest.empty()) list.default_printer = rest.front();
    }
  }
  return list;
}

std::string SendToPrinter(const std::string& printer, const std::filesystem::path& pdf, const std::string& title) {
  if (printer.empty() || printer.front() == '-') return "no such printer";
  const std::optional<CommandResult> result =
      RunCommand({"lp", "-d", printer, "-t", title.empty() ? pdf.filename().string() : title, pdf.string()}, "",
                 kSendTimeoutMs);
  if (!result) return "lp could not be run or did not finish";
  if (result->exit_code != 0) return "lp ended with status " + std::to_string(result->exit_code);
  return "";
}

}  // namespace platform
