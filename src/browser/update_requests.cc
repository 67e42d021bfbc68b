#include "browser/update_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "engine/cef_request.h"
#include "engine/cef_response.h"

namespace quorl {

UpdateRequestClient::UpdateRequestClient(Completion completion, Progress progress,
                                         std::filesystem::path sinkPath)
    : completion_(std::move(completion)), progress_(std::move(progress)), sinkPath_(std::move(sinkPath)) {
  if (sinkPath_.empty()) return;
  // The file is made 0600 before the stream opens it (the stream would take
  // the umask's 0644): the data folder's files are its user's alone.
  // (A file that cannot be made here fails the stream's open below too.)
  const int fd = ::open(sinkPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  sink_.open(sinkPath_, std::ios::binary | std::ios::out | std::ios::trunc);
}

void UpdateRequestClient::OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current,
                                             int64_t total) {
  if (progress_) progress_(current, total);
}

void UpdateRequestClient::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                                         size_t data_length) {
  if (sink_.is_open()) {
    sink_.write(static_cast<const char*>(data), static_cast<std::streamsize>(data_length));
    // A full disk: stop the transfer at once rather than download for nothing.
    if (sink_.fail() && !writeFailed_) {
      writeFailed_ = true;
      if (request) request->Cancel();
    }
    return;
  }
  // The body is the longest run of whole chunks from the start that fits the
  // cap. Once a chunk does not fit, nothing more is kept: a later smaller
  // chunk would splice bytes from further on into the text.
  if (bodyCapped_) return;
  if (body_.size() + data_length > kMaxUpdateBodyBytes) {
    bodyCapped_ = true;
    return;
  }
  body_.append(static_cast<const char*>(data), data_length);
}

void UpdateRequestClient::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
  int status = 0;
  if (request && request->GetRequestStatus() == UR_SUCCESS) {
    CefRefPtr<CefResponse> response = request->GetResponse();
    if (response) status = response->GetStatus();
  }
  if (sink_.is_open()) {
    sink_.close();
    if (sink_.fail() || writeFailed_) status = 0;
  }
  if (!completion_) return;
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  completion(status, body_);
}

CefRefPtr<CefURLRequest> StartUpdateRequest(const std::string& url, CefRefPtr<UpdateRequestClient> client) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("GET");
  request->SetFlags(UR_FLAG_SKIP_CACHE | UR_FLAG_DISABLE_CACHE);
  return CefURLRequest::Create(request, client.get(), nullptr);
}

}  // namespace quorl
