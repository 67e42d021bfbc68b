#include "engine/cef_stream_resource_handler.h"

#include <algorithm>
#include <cstring>

CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mime_type, std::string body)
    : CefStreamResourceHandler(200, "OK", mime_type, {}, std::move(body)) {}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const CefString& status_text,
                                                   const CefString& mime_type, CefResponse::HeaderMap header_map,
                                                   std::string body)
    : status_code_(status_code),
      status_text_(status_text),
      mime_type_(mime_type),
      header_map_(std::move(header_map)),
      body_(std::move(body)) {}

bool CefStreamResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                                    CefRefPtr<CefCallback> callback) {
  handle_request = true;
  return true;
}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                                  CefString& redirectUrl) {
  response->SetStatus(status_code_);
  response->SetStatusText(status_text_);
  response->SetMimeType(mime_type_);
  response->SetHeaderMap(header_map_);
  response_length = static_cast<int64_t>(body_.size());
}

bool CefStreamResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                    CefRefPtr<CefResourceReadCallback> callback) {
  const size_t left = body_.size() - offset_;
  if (left == 0 || bytes_to_read <= 0) {
    bytes_read = 0;
    return false;
  }
  const size_t n = std::min(left, static_cast<size_t>(bytes_to_read));
  std::memcpy(data_out, body_.data() + offset_, n);
  offset_ += n;
  bytes_read = static_cast<int>(n);
  return true;
}
