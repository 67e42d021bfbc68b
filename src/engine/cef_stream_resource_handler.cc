/*
 * Serves a fixed status, MIME type and header set, then copies the body from the stream into the
 * engine's buffers. Open accepts at once, GetResponseHeaders fills the response, and repeated Read
 * calls drain the stream. Nothing rewinds the stream, so the body starts wherever its position is
 * and can be served once.
 */
#include "engine/cef_stream_resource_handler.h"

CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream)
    : CefStreamResourceHandler(200, "OK", mime_type, {}, stream) {}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const CefString& status_text,
                                                   const CefString& mime_type, CefResponse::HeaderMap header_map,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(status_code),
      status_text_(status_text),
      mime_type_(mime_type),
      header_map_(std::move(header_map)),
      stream_(stream) {}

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
  // -1 means the length is not known; the body ends when Read returns false.
  response_length = -1;
}

bool CefStreamResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                    CefRefPtr<CefResourceReadCallback> callback) {
  bytes_read = 0;
  if (!stream_ || bytes_to_read <= 0) return false;
  // An item size of 1 makes the result a byte count, so a short last chunk is delivered whole.
  bytes_read = static_cast<int>(stream_->Read(data_out, 1, static_cast<size_t>(bytes_to_read)));
  return bytes_read > 0;
}
