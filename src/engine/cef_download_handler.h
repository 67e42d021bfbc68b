// Downloads: CefDownloadItem (a snapshot of one download), the two callbacks
// and CefDownloadHandler. UI thread.
//
// Chromium saves the file under a folder of the engine and the engine moves
// it to the chosen path when it completes; while it runs, "<path>.crdownload"
// is a link to the partial file. There is no save dialog here: a path given
// with show_dialog is taken as chosen, and an empty path picks a free name in
// the downloads folder. Pause and resume are not available. A completed
// file is never moved over an existing one (a free name beside it is taken
// instead); when it cannot be moved at all it is kept where the engine saved
// it, the item turns interrupted with a FILE_* reason, and its full path
// names the kept file.
#pragma once

#include <cstdint>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_string.h"

// Why a download was interrupted; the subset this engine reports.
typedef enum {
  CEF_DOWNLOAD_INTERRUPT_REASON_NONE = 0,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED = 1,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED = 2,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE = 3,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG = 5,
  CEF_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED = 20,
} cef_download_interrupt_reason_t;

class CefDownloadItem : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsInProgress() = 0;
  virtual bool IsComplete() = 0;
  virtual bool IsCanceled() = 0;
  virtual bool IsInterrupted() = 0;
  // Bytes per second, estimated from the last reports.
  virtual int64_t GetCurrentSpeed() = 0;
  // -1 when the total size is unknown.
  virtual int GetPercentComplete() = 0;
  virtual int64_t GetTotalBytes() = 0;
  virtual int64_t GetReceivedBytes() = 0;
  virtual CefString GetFullPath() = 0;
  // Unique within one request context's process.
  virtual uint32_t GetId() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetOriginalUrl() = 0;
  virtual CefString GetSuggestedFileName() = 0;
  virtual CefString GetContentDisposition() = 0;
  virtual CefString GetMimeType() = 0;
  // NONE unless the item is interrupted.
  virtual cef_download_interrupt_reason_t GetInterruptReason() { return CEF_DOWNLOAD_INTERRUPT_REASON_NONE; }
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

class CefDownloadHandler : public virtual CefBaseRefCounted {
 public:
  // false refuses the download.
  virtual bool CanDownload(CefRefPtr<CefBrowser> browser, const CefString& url, const CefString& request_method) {
    return true;
  }
  // true: the callback will be answered; false cancels the download.
  virtual bool OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) {
    return false;
  }
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                 CefRefPtr<CefDownloadItemCallback> callback) {}
};
