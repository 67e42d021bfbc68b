// The resource side of the UI host: "ombrix://ui/..." requests of the UI
// browsers are answered from the UI folder on disk, or from content made in
// memory (the localisation script, extension icons, backdrop images).
//
// The factory is registered only on the UI pages' own request context, so a
// tab never reaches it. Create runs on the engine's IO thread; the icon map
// and the backdrop store are set on the UI thread; one mutex guards both.
//
// Every refusal is "no handler" (the request fails in the page) and nothing
// is logged: a page asking for a file that is not there is not news.
// Every response carries "Cache-Control: no-store" and
// "X-Content-Type-Options: nosniff".
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "engine/cef_resource_handler.h"
#include "engine/cef_response.h"
#include "engine/cef_scheme.h"

namespace quorl {

// Where an extension's icon lives: the file is `folder` joined with
// `relativePath` (the icon path its manifest names). The icon is served only
// when the resolved file lies inside the resolved folder, so a manifest that
// names "../.." or a symlink out of the folder serves nothing.
struct ExtensionIcon {
  std::filesystem::path folder;
  std::string relativePath;
};

// The factory for scheme "ombrix", domain "ui". Stateless.
CefRefPtr<CefSchemeHandlerFactory> MakeUiSchemeHandlerFactory();

// Replaces the whole extension id -> icon map. UI thread.
void SetExtensionIcons(std::map<std::string, ExtensionIcon> icons);

// Keeps a captured JPEG under `name` for "ombrix://ui/backdrop/<name>". The
// store holds the 16 newest images; older ones stop resolving. UI thread.
void PutBackdropImage(const std::string& name, std::string jpeg);

// The guarded file server: `relative_path` ("shared/ui.css") names a file
// inside the UI folder (GetUiDir). Refused: an empty path, a leading '/',
// ".." anywhere, any character outside [A-Za-z0-9_./-], and a file whose
// real path (symlinks resolved) is not inside the UI folder's real path.
// Null when refused or when the file cannot be opened. Any thread.
CefRefPtr<CefResourceHandler> ServeUiFile(const std::string& relative_path);
// The same rules against another root folder (the new-tab pages, tests).
CefRefPtr<CefResourceHandler> ServeFileUnder(const std::filesystem::path& root, const std::string& relative_path);

// A 200 response with the file's bytes and UiMimeType of its name; null when
// the file cannot be opened. No path check: callers have checked.
CefRefPtr<CefResourceHandler> MakeFileResourceHandler(const std::filesystem::path& path);
// A 200 response with a copy of `content`.
CefRefPtr<CefResourceHandler> MakeStringResourceHandler(const std::string& content, const std::string& mime_type);

// The MIME type for a file name by its extension (the text after the last
// '.', case-sensitive): the program's own table first, then the engine's,
// then "application/octet-stream".
std::string UiMimeType(const std::string& path);

// The two headers of every UI response.
CefResponse::HeaderMap UiResponseHeaders();

}  // namespace quorl
