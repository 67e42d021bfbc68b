#include "browser/download_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "browser/text_util.h"

namespace quorl {
namespace fs = std::filesystem;
namespace {

// Past the first 999 numbers the search goes on, so a taken name is never
// handed out; this bound only keeps a hostile folder from making it endless.
constexpr int kMaxNumberedCandidates = 100000;
// A file name holds at most 255 bytes on the file systems we write to, and
// the engine keeps "<name>.crdownload" beside the file while it downloads:
// every name we hand out leaves room for that suffix.
constexpr size_t kMaxNameBytes = 255 - (sizeof(".crdownload") - 1);

// Extensions the desktop runs, or installs, rather than shows.
constexpr std::array<std::string_view, 21> kRunnableExtensions = {
    ".desktop", ".sh",  ".bash", ".zsh", ".csh", ".run", ".bin", ".appimage", ".jar", ".py",  ".pl",
    ".rb",      ".deb", ".rpm",  ".exe", ".msi", ".bat", ".cmd", ".com",      ".ps1", ".scr",
};

// `text` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// stem + tail + extension in at most kMaxNameBytes: the stem gives way first,
// then (for an absurdly long extension) the extension.
std::string FitName(const std::string& stem, const std::string& tail, std::string extension) {
  if (extension.size() + tail.size() >= kMaxNameBytes) extension = CutUtf8(extension, kMaxNameBytes / 2);
  return CutUtf8(stem, kMaxNameBytes - tail.size() - extension.size()) + tail + extension;
}

bool Taken(const fs::path& candidate, const std::set<std::string>& inFlight) {
  std::error_code ec;
  return fs::exists(candidate, ec) || fs::exists(candidate.string() + ".crdownload", ec) ||
         inFlight.count(candidate.string()) > 0;
}

}  // namespace

std::string SanitizeDownloadName(const std::string& suggested) {
  std::string name;
  for (unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7f) continue;
    // A separator ends a folder name a server tried to slip in: keep only
    // what follows it.
    if (c == '/' || c == '\\') {
      name.clear();
      continue;
    }
    name += static_cast<char>(c);
  }
  // Leading dots hide the file (and make "." and ".."), leading dashes read
  // as options to the programs that later get the path.
  const size_t first = name.find_first_not_of(".- ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) return "download";
  if (name.size() <= kMaxNameBytes) return name;
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  return hasExtension ? FitName(name.substr(0, dot), "", name.substr(dot)) : CutUtf8(name, kMaxNameBytes);
}

fs::path UniqueDownloadPath(const fs::path& folder, const std::string& suggested,
                            const std::set<std::string>& inFlight) {
  if (folder.empty() || !folder.is_absolute()) return {};
  const std::string name = SanitizeDownloadName(suggested);
  const fs::path first = folder / name;
  if (!Taken(first, inFlight)) return first;
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  for (int n = 1; n <= kMaxNumberedCandidates; ++n) {
    const fs::path candidate = folder / FitName(stem, " (" + std::to_string(n) + ")", extension);
    if (!Taken(candidate, inFlight)) return candidate;
  }
  return {};
}

bool IsRunnableDownload(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
    return true;
  }
  const std::string extension = ToLowerAscii(path.extension().string());
  return std::find(kRunnableExtensions.begin(), kRunnableExtensions.end(), extension) != kRunnableExtensions.end();
}

}  // namespace quorl
