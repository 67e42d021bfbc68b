#include "browser/shell_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "browser/system_info.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "platform/clipboard.h"
#include "platform/command_output.h"
#include "platform/process.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Starts a program that outlives the call and is not our child; its output
// goes nowhere. false when it could not be started.
bool SpawnDetached(std::vector<std::string> argv) {
  platform::SpawnOptions options;
  options.argv = std::move(argv);
  options.detach = true;
  options.quiet = true;
  std::string error;
  if (!platform::Spawn(options, &error)) {
    LOG(WARNING) << "could not start " << options.argv[0] << ": " << error;
    return false;
  }
  return true;
}

// xdg-open takes one operand and no "--"; an absolute path can never be
// mistaken for an option.
fs::path AbsolutePath(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

// The application folders of the XDG data dirs, most important first.
std::vector<fs::path> ApplicationFolders() {
  std::vector<fs::path> folders;
  const std::string data_home = EnvironmentValue("XDG_DATA_HOME");
  if (!data_home.empty() && data_home[0] == '/') {
    folders.push_back(fs::path(data_home) / "applications");
  } else if (const std::string home = EnvironmentValue("HOME"); !home.empty()) {
    folders.push_back(fs::path(home) / ".local/share/applications");
  }
  std::string dirs = EnvironmentValue("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  for (const std::string& dir : SplitString(dirs, ':')) {
    if (!dir.empty() && dir[0] == '/') folders.push_back(fs::path(dir) / "applications");
  }
  return folders;
}

// A desktop entry id names a file in an applications folder; anything that
// could step out of it is refused.
bool IsPlainDesktopId(const std::string& id) {
  static const std::string kSuffix = ".desktop";
  if (id.size() <= kSuffix.size() || id.compare(id.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  return id[0] != '.' && id.find('/') == std::string::npos;
}

std::string FirstLine(const std::string& text) { return TrimWhitespace(text.substr(0, text.find('\n'))); }

// The program of an Exec line: the first word, double quotes honoured.
std::string ExecProgram(const std::string& exec) {
  std::string program;
  size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
    return program;
  }
  while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') program += exec[i++];
  return program;
}

}  // namespace

void ShellOpenPath(const fs::path& path) {
  if (path.empty()) return;
  SpawnDetached({"xdg-open", AbsolutePath(path).string()});
}

void RevealInExplorer(const fs::path& path) {
  if (path.empty()) return;
  const fs::path absolute = AbsolutePath(path);
  // The file manager may take a moment to answer; the UI thread does not wait.
  std::thread([absolute] {
    if (HasSessionBus() && platform::HasProgram("gdbus")) {
      // The URI is percent-encoded, so it holds no quote that could end the
      // GVariant string literal.
      const std::string items = "['" + FileUriFromPath(absolute) + "']";
      const std::optional<platform::CommandResult> reply = platform::RunCommand(
          {"gdbus", "call", "--session", "--timeout", "2", "--dest", "org.freedesktop.FileManager1", "--object-path",
           "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", items, ""},
          "", 3000);
      if (reply && reply->exit_code == 0) return;
    }
    SpawnDetached({"xdg-open", absolute.parent_path().string()});
  }).detach();
}

std::string ValidUrlScheme(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  const std::string scheme = url.substr(0, colon);
  if (!IsAsciiAlpha(scheme[0])) return "";
  for (char c : scheme) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return scheme;
}

std::string HandlerNameFromDesktopEntry(const std::string& entry_text, const std::string& scheme,
                                        const fs::path& own_exe) {
  std::string name;
  std::string exec;
  bool in_entry = false;
  std::istringstream lines(entry_text);
  std::string line;
  while (std::getline(lines, line)) {
    line = TrimWhitespace(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = TrimWhitespace(line.substr(0, eq));
    const std::string value = TrimWhitespace(line.substr(eq + 1));
    if (key == "Name" && name.empty()) name = value;
    if (key == "Exec" && exec.empty()) exec = value;
  }
  if (!exec.empty() && !own_exe.empty()) {
    const std::string found = platform::FindProgram(ExecProgram(exec));
    std::error_code ec;
    if (!found.empty() && fs::weakly_canonical(found, ec) == fs::weakly_canonical(own_exe, ec)) return "";
  }
  if (!name.empty()) return name;
  return exec.empty() ? "" : scheme;
}

// xdg-mime is a shell script that starts a dozen programs: on a busy
// machine it takes seconds. The lookup runs on a file thread, so it may.
constexpr int kHandlerQueryTimeoutMs = 15000;

std::string GetExternalProtocolHandlerName(const std::string& url) {
  const std::string scheme = ValidUrlScheme(url);
  if (scheme.empty() || !platform::HasProgram("xdg-mime")) return "";
  const std::optional<platform::CommandResult> reply =
      platform::RunCommand({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}, "", kHandlerQueryTimeoutMs);
  if (!reply || reply->exit_code != 0) return "";
  const std::string desktop_id = FirstLine(reply->output);
  if (!IsPlainDesktopId(desktop_id)) return "";
  for (const fs::path& folder : ApplicationFolders()) {
    if (const std::optional<std::string> entry = ReadFile(folder / desktop_id)) {
      return HandlerNameFromDesktopEntry(*entry, scheme, GetExePath());
    }
  }
  return "";
}

bool OpenExternalUrl(const std::string& url) {
  if (GetExternalProtocolHandlerName(url).empty()) return false;
  return SpawnDetached({"xdg-open", url});
}

bool IsDefaultBrowser() {
  if (!platform::HasProgram("xdg-settings")) return false;
  const std::optional<platform::CommandResult> reply =
      platform::RunCommand({"xdg-settings", "get", "default-web-browser"});
  return reply && reply->exit_code == 0 && FirstLine(reply->output) == kDesktopEntryId;
}

void OpenDefaultAppsSettings() {
  if (platform::HasProgram("gnome-control-center")) {
    SpawnDetached({"gnome-control-center", "default-apps"});
    return;
  }
  LOG(WARNING) << "this desktop has no known settings page for default applications";
}

bool SetClipboardText(const std::string& text) { return platform::WriteClipboardText(text); }

void RelaunchSelf(const std::vector<std::string>& arguments) {
  const fs::path exe = GetExePath();
  if (exe.empty()) return;
  platform::SpawnOptions options;
  options.argv = {exe.string()};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.detach = true;
  // The new browser must not read or write the standard streams of the
  // process that started it (the stdio bridge speaks JSON-RPC on them);
  // standard error stays, for its log.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) options.fd_map = {{0, null_fd}, {1, null_fd}};
  std::string error;
  if (!platform::Spawn(options, &error)) LOG(WARNING) << "could not start " << exe << " again: " << error;
  if (null_fd >= 0) ::close(null_fd);
}

std::string FileUriFromPath(const fs::path& path) {
  std::string uri = "file://";
  const std::vector<std::string> segments = SplitString(path.string(), '/');
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) uri += '/';
    uri += PercentEncode(segments[i]);
  }
  return uri;
}

}  // namespace quorl
