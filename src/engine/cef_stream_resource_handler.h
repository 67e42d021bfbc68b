// CefStreamResourceHandler: a resource handler that answers with a fixed
// status, MIME type, headers and a body read from a CefStreamReader. Made on
// any thread, run by the engine on the IO thread.
#pragma once

#include "engine/cef_resource_handler.h"
#include "engine/cef_response.h"
#include "engine/cef_stream.h"

class CefStreamResourceHandler : public CefResourceHandler {
 public:
  // Status 200 "OK".
  CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream);
  CefStreamResourceHandler(int status_code, const CefString& status_text, const CefString& mime_type,
                           CefResponse::HeaderMap header_map, CefRefPtr<CefStreamReader> stream);

  // CefResourceHandler methods:
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length, CefString& redirectUrl) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 private:
  int status_code_;
  CefString status_text_;
  CefString mime_type_;
  CefResponse::HeaderMap header_map_;
  CefRefPtr<CefStreamReader> stream_;
  IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};
