// Native open dialogs on the Linux desktop, through the helper programs the
// desktops ship: zenity (GNOME and most others) or kdialog (KDE). Without a
// display, or without either program, there is no dialog: callers say so
// and take a path instead (headless installs do).
//
// FileDialogArgv is pure. RunFileDialogProgram blocks until the user closes
// the dialog: call it on a thread of its own, never the UI thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FileDialogRequest {
  bool folder = false;               // choose a folder rather than a file
  std::string title;
  std::vector<std::string> filters;  // file extensions with their dot: ".crx"
};

// "zenity" or "kdialog" when a display is set and the program is on PATH;
// "" when no dialog can be shown.
std::string FileDialogProgram();

// The argument vector that shows the dialog with `program`.
std::vector<std::string> FileDialogArgv(const std::string& program, const FileDialogRequest& request);

// The chosen path, or an empty list when the dialog was cancelled, failed
// or cannot be shown.
std::vector<std::string> RunFileDialogProgram(const FileDialogRequest& request);

}  // namespace platform
