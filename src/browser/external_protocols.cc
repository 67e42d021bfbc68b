/*
 * Sorts URLs by scheme into those the browser loads and those that are external, and keeps the
 * remembered launch choices. UrlScheme yields a lower-cased scheme, which the two tables are then
 * searched for by exact comparison. RememberAppLink runs both checks, cuts the page address down
 * to its origin, and stores the pair as one key that HasAppLink later looks up. The set and its
 * loaded flag belong to the caller, so both must be passed together on every call.
 */
#include "browser/external_protocols.h"

#include <algorithm>
#include <optional>

#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// Entries must be lower case: UrlScheme lower-cases what it returns and Contains compares exactly,
// so an entry with a capital would never match.
constexpr std::string_view kBrowserHandledSchemes[] = {
    "http",   "https",      "ws",         "wss",        "file",             "data",
    "blob",   "about",      "chrome",     "chrome-extension", "devtools",   "view-source",
    "javascript", "filesystem", "chrome-untrusted", "chrome-search", "ombrix", "quorl",
};

// Schemes that can run programs, open local files or reach system tools
// when handed to the operating system.
constexpr std::string_view kBlockedExternalSchemes[] = {
    "afp",     "data",      "disk",         "disks",  "hcp",
    "file",    "ie.http",   "javascript",   "res",    "ms-help",
    "nntp",    "shell",     "vbscript",     "view-source", "vnd.ms.radio",
    "ms-msdt", "search-ms", "ms-officecmd", "ms-cxh", "ms-cxh-full",
    // The desktop's own handlers: network shares and remote folders that
    // the file manager mounts and then shows or runs from, help and manual
    // viewers that render local documents, and package installers. A prompt
    // is not enough for these.
    "smb", "sftp", "ftp", "ftps", "nfs", "dav", "davs", "afc", "mtp", "gphoto2", "archive", "trash", "computer",
    "network", "recent", "burn", "admin", "ghelp", "help", "man", "info", "apt", "appstream", "snap",
    "flatpak",
};

template <size_t N>
bool Contains(const std::string_view (&table)[N], const std::string& scheme) {
  return std::find(std::begin(table), std::end(table), scheme) != std::end(table);
}

bool IsSchemeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

// "MailTo:a@b" gives "mailto", while "/a:b" gives "" because the slash before the colon is no
// scheme byte.
std::string UrlScheme(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeByte(url[i])) return "";
  }
  return ToLowerAscii(url.substr(0, colon));
}

bool IsBrowserHandledScheme(const std::string& scheme) {
  return scheme.empty() || Contains(kBrowserHandledSchemes, scheme);
}

bool IsBlockedExternalScheme(const std::string& scheme) { return Contains(kBlockedExternalSchemes, scheme); }

bool IsExternalProtocolUrl(const std::string& url) {
  // UrlScheme("") is "", which counts as browser-handled.
  return !IsBrowserHandledScheme(UrlScheme(url));
}

std::string SplitUrlOrigin(const std::string& url) {
  if (url.size() <= 2) return "";
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return "";
  const size_t end = url.find_first_of("/?#", sep + 3);
  return end == std::string::npos ? url : url.substr(0, end);
}

std::string AppLinkKey(const std::string& scheme, const std::string& origin) { return scheme + " " + origin; }

bool HasAppLink(const AppLinks& links, const std::string& scheme, const std::string& origin) {
  return !origin.empty() && links.count(AppLinkKey(scheme, origin)) > 0;
}

AppLinks AppLinksFromJson(std::string_view text) {
  AppLinks links;
  std::optional<json> tree = ParseJson(text);
  if (!tree || !tree->is_array()) return links;
  for (const json& item : *tree) {
    if (item.is_string()) links.insert(item.get<std::string>());
  }
  return links;
}

std::string AppLinksToJson(const AppLinks& links) {
  // std::set iterates in ascending byte order.
  return JsonDump(json(links), 1);
}

void LoadAppLinks(const std::filesystem::path& userDataDir, AppLinks& links, bool& loaded) {
  if (loaded) return;
  loaded = true;
  std::optional<std::string> text = ReadFile(userDataDir / kAppLinksFileName);
  if (!text) return;
  // Merging keeps keys already in the set, and duplicates collapse.
  links.merge(AppLinksFromJson(*text));
}

bool RememberAppLink(const std::filesystem::path& userDataDir, AppLinks& links, bool& loaded,
                     const std::string& url, const std::string& origin) {
  const std::string scheme = UrlScheme(url);
  if (IsBrowserHandledScheme(scheme) || IsBlockedExternalScheme(scheme)) return false;
  const std::string key_origin = SplitUrlOrigin(origin);
  if (key_origin.empty()) return false;
  // Must come before the insert and the write: the file is replaced whole, so choices saved by an
  // earlier run would be lost if they were not in the set by now.
  LoadAppLinks(userDataDir, links, loaded);
  links.insert(AppLinkKey(scheme, key_origin));
  return WriteFileAtomic(userDataDir / kAppLinksFileName, AppLinksToJson(links));
}

}  // namespace quorl
