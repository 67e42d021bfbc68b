/*
 * Turns a requested URL path into a response: the factory strips the leading slash, then routes by
 * exact name or prefix to the localisation script, an extension icon, a backdrop image or a plain
 * UI file. Icons and plain files share one check of the real path before a stream is opened on
 * them. The setters and the request side meet only in one mutex-guarded store; a request copies
 * its entry out under the lock and does its file work and response building after releasing it.
 */
#include "browser/ui_scheme.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "browser/app_paths.h"
#include "browser/i18n.h"
#include "browser/json_util.h"
#include "engine/cef_parser.h"
#include "engine/cef_stream.h"
#include "engine/cef_stream_resource_handler.h"

namespace quorl {
namespace {

constexpr size_t kMaxBackdrops = 16;
constexpr char kLocalizationPath[] = "shared/localization.js";
constexpr char kExtIconPrefix[] = "ext-icon/";
constexpr char kBackdropPrefix[] = "backdrop/";

// The icon map and the backdrop store, read on the IO thread and written on
// the UI thread.
struct UiResources {
  std::mutex mutex;
  std::map<std::string, ExtensionIcon> icons;               // guarded by mutex
  std::deque<std::pair<std::string, std::string>> backdrops;  // guarded by mutex; oldest first
};

// Built on first use and never deleted, so a request still running at process exit cannot meet a
// destroyed mutex or map.
UiResources& Resources() {
  static UiResources* resources = new UiResources();
  return *resources;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// '%', '\' and ':' are outside the set, so percent escapes, Windows separators and drive letters
// are refused.
bool IsAllowedPathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/';
}

// The real path of `root`/`relative` when it is a regular file whose real
// path lies inside root's real path; symlinks are followed on both sides, so
// a link that leads out of the folder is refused.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& root, const std::string& relative) {
  std::error_code error;
  const std::filesystem::path real_root = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  // An absolute `relative` replaces root in this join, and canonical resolves any ".."; the
  // comparison below catches both when they lead outside. A missing file sets `error`.
  const std::filesystem::path real_file = std::filesystem::canonical(root / relative, error);
  if (error || !std::filesystem::is_regular_file(real_file, error)) return std::nullopt;
  auto file_part = real_file.begin();
  // Compared part by part, not as text: for root /a/ui, the file /a/ui2/x differs at "ui2",
  // although its text starts with "/a/ui".
  for (const auto& root_part : real_root) {
    if (file_part == real_file.end() || *file_part != root_part) return std::nullopt;
    ++file_part;
  }
  if (file_part == real_file.end()) return std::nullopt;
  return real_file;
}

CefRefPtr<CefResourceHandler> FileHandler(const std::filesystem::path& path, const std::string& mime_type) {
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForFile(path.string());
  if (!reader) return nullptr;
  return new CefStreamResourceHandler(200, "OK", mime_type, UiResponseHeaders(), reader);
}

class UiSchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  // CefSchemeHandlerFactory methods:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    if (!request || !CefParseURL(request->GetURL(), parts)) return nullptr;
    std::string path = parts.path.ToString();
    // Only one slash goes: "//x" becomes "/x", which ServeFileUnder refuses.
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (path.empty()) path = "sidebar.html";
    if (path == kLocalizationPath) {
      // The snapshot is taken per request, so a reloaded page gets the messages current at that
      // moment.
      return MakeStringResourceHandler("window.__QUORL_LOCALIZATION__=" + JsonDump(I18n::Snapshot()) + ";",
                                       "text/javascript");
    }
    // sizeof counts the terminating NUL, hence the - 1: "ext-icon/" has 9 characters and a sizeof
    // of 10.
    if (StartsWith(path, kExtIconPrefix)) return ServeExtensionIcon(path.substr(sizeof kExtIconPrefix - 1));
    if (StartsWith(path, kBackdropPrefix)) return ServeBackdrop(path.substr(sizeof kBackdropPrefix - 1));
    return ServeUiFile(path);
  }

 private:
  // `id` is whatever text follows the prefix; it serves only as a map key, and the path on disk
  // comes from the stored entry.
  static CefRefPtr<CefResourceHandler> ServeExtensionIcon(const std::string& id) {
    std::optional<ExtensionIcon> icon;
    {
      UiResources& resources = Resources();
      std::lock_guard<std::mutex> lock(resources.mutex);
      auto it = resources.icons.find(id);
      if (it != resources.icons.end()) icon = it->second;
    }
    if (!icon || icon->relativePath.empty()) return nullptr;
    // The icon path comes from the extension's manifest: it must stay inside
    // the extension's folder.
    std::optional<std::filesystem::path> file = ResolveInside(icon->folder, icon->relativePath);
    // The type follows the manifest's name, not the resolved target: icon.png linked to data.bin
    // is still sent as image/png.
    return file ? FileHandler(*file, UiMimeType(icon->relativePath)) : nullptr;
  }

  static CefRefPtr<CefResourceHandler> ServeBackdrop(const std::string& name) {
    std::string bytes;
    {
      UiResources& resources = Resources();
      std::lock_guard<std::mutex> lock(resources.mutex);
      auto it = std::find_if(resources.backdrops.begin(), resources.backdrops.end(),
                             [&](const auto& entry) { return entry.first == name; });
      if (it == resources.backdrops.end()) return nullptr;
      // Copied because PutBackdropImage may evict the entry as soon as the lock is released.
      bytes = it->second;
    }
    return MakeStringResourceHandler(bytes, "image/jpeg");
  }

  IMPLEMENT_REFCOUNTING(UiSchemeHandlerFactory);
};

}  // namespace

CefRefPtr<CefSchemeHandlerFactory> MakeUiSchemeHandlerFactory() { return new UiSchemeHandlerFactory(); }

void SetExtensionIcons(std::map<std::string, ExtensionIcon> icons) {
  UiResources& resources = Resources();
  std::lock_guard<std::mutex> lock(resources.mutex);
  // An extension absent from the new map loses its icon at once, while a request that has already
  // copied its entry finishes with the old one.
  resources.icons = std::move(icons);
}

void PutBackdropImage(const std::string& name, std::string jpeg) {
  UiResources& resources = Resources();
  std::lock_guard<std::mutex> lock(resources.mutex);
  // Appended first and trimmed after: with 16 images held, the 17th pushes out the front one.
  resources.backdrops.emplace_back(name, std::move(jpeg));
  while (resources.backdrops.size() > kMaxBackdrops) resources.backdrops.pop_front();
}

CefRefPtr<CefResourceHandler> ServeUiFile(const std::string& relative_path) {
  return ServeFileUnder(GetUiDir(), relative_path);
}

CefRefPtr<CefResourceHandler> ServeFileUnder(const std::filesystem::path& root, const std::string& relative_path) {
  // The ".." test looks at text, not path parts, so a name like "a..b.js" is refused too.
  if (relative_path.empty() || relative_path[0] == '/' || relative_path.find("..") != std::string::npos) {
    return nullptr;
  }
  for (char c : relative_path) {
    if (!IsAllowedPathChar(c)) return nullptr;
  }
  std::optional<std::filesystem::path> file = ResolveInside(root, relative_path);
  return file ? FileHandler(*file, UiMimeType(relative_path)) : nullptr;
}

CefRefPtr<CefResourceHandler> MakeFileResourceHandler(const std::filesystem::path& path) {
  return FileHandler(path, UiMimeType(path.string()));
}

CefRefPtr<CefResourceHandler> MakeStringResourceHandler(const std::string& content, const std::string& mime_type) {
  // The explicit size keeps NUL bytes inside JPEG data from ending the content early.
  return new CefStreamResourceHandler(200, "OK", mime_type, UiResponseHeaders(),
                                      CefStreamReader::CreateForData(content.data(), content.size()));
}

std::string UiMimeType(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has its dot at 2 and its slash
  // at 4, so the extension is "".
  const std::string extension =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
  static const std::map<std::string, std::string> kTable = {
      {"css", "text/css"},         {"html", "text/html"},        {"js", "text/javascript"},
      {"json", "application/json"}, {"mjs", "text/javascript"},  {"png", "image/png"},
      {"svg", "image/svg+xml"},    {"woff2", "font/woff2"},
  };
  auto it = kTable.find(extension);
  if (it != kTable.end()) return it->second;
  const std::string engine_type = extension.empty() ? "" : CefGetMimeType(extension).ToString();
  return engine_type.empty() ? "application/octet-stream" : engine_type;
}

// With "nosniff" the browser trusts the declared type, so a script or stylesheet sent with a wrong
// UiMimeType result would not be applied.
CefResponse::HeaderMap UiResponseHeaders() {
  return {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace quorl
