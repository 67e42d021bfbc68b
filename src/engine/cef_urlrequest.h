// CefURLRequest: an HTTP(S) request made by the program itself, outside any
// page (subscription downloads, exit-IP checks, store packages, updates).
//
// Create it on an engine thread (TID_UI for the program); the network work
// runs on the layer's network thread (url_transfer.h) and every client call
// except GetAuthCredentials comes back, in order, on the creating thread:
// OnUploadProgress (with UR_FLAG_REPORT_UPLOAD_PROGRESS), then for the final
// response OnDownloadData chunks (unless UR_FLAG_NO_DOWNLOAD_DATA) each
// followed by OnDownloadProgress, then OnRequestComplete exactly once.
// GetAuthCredentials is asked on TID_IO, for a proxy (isProxy true) or a
// site that demands credentials; answering false leaves the demand's
// response as the result (a tunnel a proxy refused fails instead).
//
// The request goes out as the engine would send it: redirects followed (at
// most 20, http and https only; 301/302 POST and 303 become GET) unless
// UR_FLAG_STOP_ON_REDIRECT; bodies decoded; no HTTP cache (so
// UR_FLAG_ONLY_FROM_CACHE fails with ERR_CACHE_MISS) and no cookie jar (none
// is sent or kept, UR_FLAG_ALLOW_STORED_CREDENTIALS or not); the proxy route
// of its request context (proxy_preference.h) chosen per hop, with loopback
// never proxied and SOCKS5 resolving names at the proxy. No time limit of
// its own. Data chunks are as they arrive, at most 64 KiB each.
//
// Outcomes: UR_SUCCESS once a whole response arrived, whatever its HTTP
// status; UR_FAILED with GetRequestError() for a network failure, when the
// response's status stays 0; UR_CANCELED after Cancel (or a redirect
// refused by flag). GetResponse() is never null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cef_auth_callback.h"
#include "engine/cef_base.h"
#include "engine/cef_request.h"
#include "engine/cef_response.h"
#include "engine/cef_string.h"

class CefRequestContext;
class CefURLRequestClient;

typedef enum {
  UR_UNKNOWN = 0,
  UR_SUCCESS,
  UR_IO_PENDING,
  UR_CANCELED,
  UR_FAILED,
} cef_urlrequest_status_t;

class CefURLRequest : public virtual CefBaseRefCounted {
 public:
  // Starts `request` (copied: later changes to it do not count) in a request
  // context, null meaning the global one. The context is used only here, to
  // read its proxy preference; the caller's own reference keeps it alive
  // for the call. Null (and a log line) when not called on an engine thread
  // or without request or client. An unusable request (bad URL, a scheme
  // other than http and https, a header with a line break) still returns
  // an object, which completes with UR_FAILED.
  static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
                                         CefRequestContext* request_context);

  // The methods below are for the creating thread, except Cancel.
  virtual CefRefPtr<CefRequest> GetRequest() = 0;
  virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
  virtual cef_urlrequest_status_t GetRequestStatus() = 0;
  virtual cef_errorcode_t GetRequestError() = 0;
  virtual CefRefPtr<CefResponse> GetResponse() = 0;
  virtual bool ResponseWasCached() = 0;
  // Stops the request: status UR_CANCELED, error ERR_ABORTED at once; no
  // more data; OnRequestComplete follows (posted). Nothing after completion.
  // Any thread.
  virtual void Cancel() = 0;
};

class CefURLRequestClient : public virtual CefBaseRefCounted {
 public:
  virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
  virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
  // total is -1 when the response does not announce its size.
  virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
  virtual void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t data_length) = 0;
  // TID_IO. true when the callback will be answered (Continue or Cancel).
  // host and port are the proxy's when isProxy, else the site's; scheme is
  // "basic", "digest" or "ntlm".
  virtual bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                                  const CefString& scheme, CefRefPtr<CefAuthCallback> callback) = 0;
};
