// CefResourceHandler: answers one request served by the application (a
// scheme handler factory's product). The engine calls it in sequence on the
// IO thread: Open (or ProcessRequest), GetResponseHeaders, then Read (or
// ReadResponse) until it reports the end; Cancel when the request goes away
// first. Callbacks may be run from any thread.
#pragma once

#include <cstdint>

#include "engine/cef_base.h"
#include "engine/cef_callback.h"
#include "engine/cef_request.h"
#include "engine/cef_response.h"
#include "engine/cef_string.h"

class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int64_t bytes_skipped) = 0;
};

class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  // bytes_read > 0: data arrived; 0: the end; < 0: an error.
  virtual void Continue(int bytes_read) = 0;
};

class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // handle_request = true and return true: answer now. handle_request = false
  // and return true: answer later through callback. handle_request = true and
  // return false: cancel. handle_request = false and return false: the older
  // ProcessRequest is called instead.
  virtual bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) {
    handle_request = false;
    return false;
  }
  // Older form of Open: true and later callback->Continue() to answer.
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) { return false; }
  // Fill the response; response_length -1 when unknown. A non-empty
  // redirectUrl redirects the request there.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                  CefString& redirectUrl) = 0;
  virtual bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped, CefRefPtr<CefResourceSkipCallback> callback) {
    bytes_skipped = -2;
    return false;
  }
  // true with bytes_read > 0: data copied. true with bytes_read 0: data comes
  // later through callback (keep data_out until then). false with bytes_read
  // 0: the end; < 0: an error; -1 exactly: call ReadResponse instead.
  virtual bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) {
    bytes_read = -1;
    return false;
  }
  // Older form of Read: true with bytes_read > 0 for data, true with 0 and a
  // later callback->Continue() to wait, false at the end.
  virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) {
    bytes_read = -2;
    return false;
  }
  virtual void Cancel() = 0;
};
