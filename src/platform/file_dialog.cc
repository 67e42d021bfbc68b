/*
 * Shows a file or folder chooser by running zenity or kdialog and reading the path it prints.
 * RunFileDialogProgram gets the program from FileDialogProgram, has FileDialogArgv turn the
 * request into that program's options, and checks the output before returning it as a list of one.
 * Any other outcome is an empty list, so callers cannot tell a cancelled dialog from a failed one.
 */
#include "platform/file_dialog.h"

#include <stdlib.h>

#include "platform/command_output.h"

namespace platform {
namespace {

// A person choosing a file takes their time; past this the dialog is
// closed and counts as cancelled.
constexpr int kDialogTimeoutMs = 30 * 60 * 1000;

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = ::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// "*.crx *.zip" for the filters.
std::string Patterns(const std::vector<std::string>& filters) {
  std::string patterns;
  for (const std::string& filter : filters) patterns += (patterns.empty() ? "*" : " *") + filter;
  return patterns;
}

}  // namespace

std::string FileDialogProgram() {
  if (!HasDisplay()) return "";
  // The order is the preference: zenity is used where both are installed.
  for (const char* program : {"zenity", "kdialog"}) {
    if (HasProgram(program)) return program;
  }
  return "";
}

std::vector<std::string> FileDialogArgv(const std::string& program, const FileDialogRequest& request) {
  if (program == "kdialog") {
    std::vector<std::string> argv = {"kdialog", "--title", request.title};
    if (request.folder) {
      argv.insert(argv.end(), {"--getexistingdirectory", "."});
    } else {
      // kdialog takes the start folder before the filter, so "." must be there for the patterns to
      // land in the right place.
      argv.insert(argv.end(), {"--getopenfilename", "."});
      if (!request.filters.empty()) argv.push_back(Patterns(request.filters));
    }
    return argv;
  }
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + request.title};
  if (request.folder) {
    argv.push_back("--directory");
  } else if (!request.filters.empty()) {
    argv.push_back("--file-filter=" + Patterns(request.filters));
  }
  return argv;
}

std::vector<std::string> RunFileDialogProgram(const FileDialogRequest& request) {
  const std::string program = FileDialogProgram();
  if (program.empty()) return {};
  const std::optional<CommandResult> result = RunCommand(FileDialogArgv(program, request), "", kDialogTimeoutMs);
  // Both programs answer 0 with the path on one line, 1 when cancelled.
  if (!result || result->exit_code != 0) return {};
  std::string path = result->output;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  // The empty test has to come before front(). A relative path, or text that still holds a newline
  // after the trailing ones were cut, is treated as no choice.
  if (path.empty() || path.find('\n') != std::string::npos || path.front() != '/') return {};
  return {path};
}

}  // namespace platform
