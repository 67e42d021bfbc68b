// DownloadRecord: one entry of the controller's download list (newest
// first). The list is not saved; it starts empty at every start.
//
// A record follows one engine download item, matched by the item id and the
// profile folder of the browser that started it; a newer record for the
// same item and profile takes it over (the older one's itemId becomes 0).
// States: "in_progress" -> "complete" | "canceled" | "failed"; a canceled or
// failed record still turns complete when the engine reports completion.
//
// Owner: BrowserController::downloads. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cef_download_handler.h"

namespace quorl {

struct DownloadRecord {
  uint32_t id = 0;
  uint32_t itemId = 0;
  std::string profilePath;
  int browserId = 0;
  std::string name;
  // The file as the engine reports it; empty until then.
  std::string path;
  // The path proposed when the download started; keeps the name taken while
  // the file does not exist yet.
  std::string target;
  std::string url;
  // The site that offered it: the origin of the page its tab showed (a
  // popup that showed none: its opener's), else the download address's.
  // Taken from the engine, never from text the page wrote; "" when none.
  std::string site;
  int64_t received = 0;
  int64_t total = 0;
  int32_t percent = -1;
  int64_t speed = 0;
  std::string state = "in_progress";
  // Why a "failed" download failed ("FILE_NO_SPACE", "NETWORK_FAILED", ...);
  // empty otherwise. A file that could not be moved into place keeps its
  // bytes where `path` says.
  std::string error;
  // The same, in words its user can act on (which folder, what to do, where
  // the bytes were kept); empty unless "failed".
  std::string reason;
  // Seconds since the epoch when it stopped; 0 while running.
  int64_t finished = 0;
  // The starting browser closed while it ran; its file is being watched.
  bool orphaned = false;
  int32_t missingPolls = 0;
  int32_t unchangedPolls = 0;
  // The user cancelled before the engine handed over a callback: the
  // engine's first report with one is cancelled at once.
  bool cancelRequested = false;
  CefRefPtr<CefDownloadItemCallback> callback;
};

inline constexpr char kDownloadInProgress[] = "in_progress";
inline constexpr char kDownloadComplete[] = "complete";
inline constexpr char kDownloadCanceled[] = "canceled";
inline constexpr char kDownloadFailed[] = "failed";

}  // namespace quorl
