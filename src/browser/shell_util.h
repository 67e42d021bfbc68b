// The desktop's shell services: opening files, folders and URLs with their
// applications (xdg-open), showing a file in the file manager (the
// FileManager1 D-Bus call), the application registered for a URL scheme
// (xdg-mime and its desktop entry), the default browser (xdg-settings), the
// clipboard (wl-copy, xclip or xsel, when one is installed) and starting this
// program again.
//
// Every helper program is started from an argument vector, never through a
// shell. Stateless. The open/reveal/clipboard helpers are called on the UI
// thread and return at once or within a short time limit; RelaunchSelf runs
// on the main thread after shutdown or in the stdio bridge.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorl {

// The desktop entry id under which this browser registers itself.
constexpr char kDesktopEntryId[] = "ombrix.desktop";

// Opens a file or folder with its application. Failures are not reported.
void ShellOpenPath(const std::filesystem::path& path);
// Shows the file selected in the file manager; when the file manager does
// not answer, opens the file's folder instead. Returns at once.
void RevealInExplorer(const std::filesystem::path& path);

// The name of the application registered for the URL's scheme; the scheme
// itself when the application has no name; "" when the text has no valid
// scheme, nothing is registered, or the handler is this browser.
std::string GetExternalProtocolHandlerName(const std::string& url);
// Hands the URL to its registered application. false when there is none
// (nothing is started) or it could not be started.
bool OpenExternalUrl(const std::string& url);

// true when the desktop's default web browser is this browser's entry.
bool IsDefaultBrowser();
// Opens the desktop's default-applications settings where one is known;
// otherwise logs that there is none.
void OpenDefaultAppsSettings();

// Puts the text on the clipboard through an installed clipboard tool. true
// only when the tool reported success; false when none is available.
bool SetClipboardText(const std::string& text);

// Starts this executable again with `arguments` (the start mode it ran in),
// detached, with our environment and current folder. Failures are not
// reported.
void RelaunchSelf(const std::vector<std::string>& arguments);

// Pieces exposed for tests:
// The scheme of a URL when it is a valid scheme (a letter, then letters,
// digits, '+', '-' or '.'); "" otherwise.
std::string ValidUrlScheme(const std::string& url);
// The handler name for a desktop entry's text (see
// GetExternalProtocolHandlerName); `own_exe` is this program's resolved path.
std::string HandlerNameFromDesktopEntry(const std::string& entry_text, const std::string& scheme,
                                        const std::filesystem::path& own_exe);
// "file://" + the path percent-encoded (only unreserved characters and '/'
// are kept as they are).
std::string FileUriFromPath(const std::filesystem::path& path);

}  // namespace quorl
