// Downloads Chromium saves with no page behind them. A download an
// extension starts (chrome.downloads.download) reaches the staging folder
// under its guid, but Chromium reports it on no DevTools session, so the
// tracker never follows it; the program hands such a file over once the
// extension says it finished, and the tracker moves it where the program
// wants it. Only a finished file of the staging folder itself that no
// followed download owns is taken: never a link, never a file elsewhere.
#include "engine/unreported_download.h"

#include <filesystem>

#include "engine/context_host.h"
#include "engine/download_tracker.h"
#include "platform/file_move.h"

namespace cef_engine {
namespace {

namespace fs = std::filesystem;

// Chromium's download guids: 8-4-4-4-12 hexadecimal digits.
bool IsGuidName(const std::string& name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DownloadTracker::TakeUnreported(const std::string& staged, const std::string& target) {
  const fs::path file(staged);
  const std::string guid = file.filename().string();
  std::error_code ec;
  if (!IsGuidName(guid) || records_.count(guid) || target.empty()) return "";
  const fs::path folder = fs::weakly_canonical(staging_dir(), ec);
  if (ec || fs::weakly_canonical(file.parent_path(), ec) != folder || ec) return "";
  if (fs::is_symlink(file, ec) || !fs::is_regular_file(file, ec)) return "";
  fs::create_directories(fs::path(target).parent_path(), ec);
  return platform::MoveFileWithoutReplacing(file, target) == 0 ? target : "";
}

std::string TakeUnreportedDownload(CefRefPtr<CefRequestContext> context, const std::string& file,
                                   const std::string& target) {
  std::shared_ptr<ContextHost> host = context ? context->HostIfRunning() : nullptr;
  return host && host->downloads() ? host->downloads()->TakeUnreported(file, target) : std::string();
}

}  // namespace cef_engine
