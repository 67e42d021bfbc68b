// The update manager's HTTP requests: plain GETs that skip and disable the
// cache, run in the global request context, and report once through a
// completion function with the HTTP status (0 for any failure: no connection,
// cancelled, no response, a failed or unfinished write to the sink) and the
// body kept in memory — at most 1 MiB, the whole chunks from the start that
// fit — or, with a sink path, streamed to that file and never held in memory.
// A failed write to the sink cancels the request at once.
//
// Requests are created on the UI thread, and the engine calls their client
// there, so every slot and the completion run on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/cef_urlrequest.h"

namespace quorl {

inline constexpr size_t kMaxUpdateBodyBytes = 1 << 20;

class UpdateRequestClient : public CefURLRequestClient {
 public:
  using Completion = std::function<void(int status, const std::string& body)>;
  using Progress = std::function<void(int64_t received, int64_t expected)>;

  // Opens the sink (truncating) when `sinkPath` is not empty. A sink that
  // cannot be opened leaves the body in memory; the caller then finds no file.
  UpdateRequestClient(Completion completion, Progress progress, std::filesystem::path sinkPath);

  // CefURLRequestClient methods:
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
  void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override;
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t data_length) override;
  bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override {
    return false;
  }

  bool writeFailed() const { return writeFailed_; }

 private:
  Completion completion_;
  Progress progress_;
  std::filesystem::path sinkPath_;
  std::ofstream sink_;
  std::string body_;
  bool writeFailed_ = false;
  bool bodyCapped_ = false;  // a chunk passed the cap: the body is complete
  IMPLEMENT_REFCOUNTING(UpdateRequestClient);
};

// Starts a GET of `url` (flags skip-cache | disable-cache) whose events go to
// `client`. The caller keeps the request to cancel it and drops it once the
// completion has run. UI thread.
CefRefPtr<CefURLRequest> StartUpdateRequest(const std::string& url, CefRefPtr<UpdateRequestClient> client);

}  // namespace quorl
