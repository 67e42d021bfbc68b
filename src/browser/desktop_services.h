// DesktopServices: the desktop programs the page services hand work to (the
// application registered for a URL scheme, opening a URL or a file with its
// application, the file manager, the Downloads folder). The controller holds
// one copy; the defaults are the shell helpers, and tests put recorders in
// their place.
//
// handlerName and openUrl run on a file thread (the scheme lookup reads
// xdg-mime and desktop entries and takes a noticeable time); the others on
// the UI thread. Replacements must be safe to call on those threads.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quorl {

struct DesktopServices {
  // The application registered for the URL's scheme, "" for none.
  std::function<std::string(const std::string& url)> handlerName;
  // Hands the URL to its application; false when none took it.
  std::function<bool(const std::string& url)> openUrl;
  std::function<void(const std::filesystem::path& path)> openPath;
  std::function<void(const std::filesystem::path& path)> revealPath;
  // The user's Downloads folder; empty when it cannot be found.
  std::function<std::filesystem::path()> downloadsFolder;
  // Whether a person sees the window and can answer its sheets (the window
  // is on a desktop); false headless.
  std::function<bool()> personCanAnswer;
};

// The shell helpers.
DesktopServices DefaultDesktopServices();

}  // namespace quorl
