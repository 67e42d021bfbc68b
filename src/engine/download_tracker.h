// DownloadTracker: the downloads of one context process. Chromium reports
// them on the browser session (Browser.downloadWillBegin / downloadProgress)
// and saves each under the staging folder by its guid; the tracker asks the
// starting browser's download handler where it goes, gives the partial file
// the name "<path>.crdownload" there, moves the file into place when it
// completes (never over another file; a file it cannot move is kept in the
// staging folder and reported interrupted, never deleted) and reports every
// step to that handler until the download ends, also after the starting
// browser closed (Chromium closes a tab a link opened only to download; its
// download runs on): a report right after the close says so. When the
// process ends or is closed, every unfinished download ends interrupted
// and its partial files go; what a killed program left is removed before
// the profile's next process starts (download_leftovers.h). UI thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/cef_download_handler.h"
#include "platform/weak_ptr.h"

namespace cef_engine {

class BrowserImpl;
class ContextHost;
class DownloadItemImpl;

class DownloadTracker {
 public:
  explicit DownloadTracker(ContextHost* host);
  ~DownloadTracker();

  // The folder Chromium writes downloads into.
  std::string staging_dir() const;
  void OnWillBegin(const nlohmann::json& params);
  void OnProgress(const nlohmann::json& params);
  void OnBrowserGone(BrowserImpl* browser);
  // Before the process starts: removes the partial files an earlier run of
  // this profile left.
  void RemoveLeftovers();
  // The process ended or is being closed: its unfinished downloads end
  // interrupted (reported later) and their partial files are removed.
  void OnProcessClosed();
  // From the callbacks.
  void OnTargetChosen(const std::string& guid, const std::string& path);
  void Cancel(const std::string& guid);
  // A download Chromium saved for no page, so never reported (an
  // extension's chrome.downloads.download): `staged`, a file directly in
  // the staging folder under a guid no download here follows, moves to
  // `target`, never over another file (download_unreported.cc). The path
  // it took, or "" when `staged` is no such file or could not be moved.
  std::string TakeUnreported(const std::string& staged, const std::string& target);

  // A free name for `suggested` in `folder` ("name", "name (1).ext", ...),
  // after making the suggestion safe as a file name.
  static std::string UniquePath(const std::string& folder, const std::string& suggested);
  static std::string DefaultFolder();

 private:
  struct Record;
  void Report(Record& record);
  // Removes the partial name in the chosen folder and its note.
  void RemovePartialName(Record& record);
  void LinkPartialFile(Record& record);
  void Finish(Record& record);
  void MoveIntoPlace(Record& record, const std::filesystem::path& staged);

  ContextHost* host_;
  std::map<std::string, std::unique_ptr<Record>> records_;
  uint32_t next_id_ = 0;
  // Last: the callbacks handed to the client reach the tracker through it.
  platform::WeakPtrFactory<DownloadTracker> weak_factory_{this};
};

}  // namespace cef_engine
