// Engine extension for downloads Chromium reports to no page: one an
// extension starts (chrome.downloads.download) is saved in the engine's own
// folder under an id and never reaches a download handler. The program
// hands such a file over once the extension says it finished; the engine
// moves it where the program wants it, and only when it is such a file.
// UI thread.
#pragma once

#include <string>

#include "engine/cef_request_context.h"

namespace cef_engine {

// Moves the finished download `file` of the context's running process to
// `target`, never over another file. The path it took, or "" when `file` is
// not a download that process saved for no page, or could not be moved.
std::string TakeUnreportedDownload(CefRefPtr<CefRequestContext> context, const std::string& file,
                                   const std::string& target);

}  // namespace cef_engine
