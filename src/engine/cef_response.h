// CefResponse: the status, MIME type and headers of an HTTP response, as a URL
// request reports it or a resource handler fills it. Plain data.
#pragma once

#include <map>

#include "engine/cef_base.h"
#include "engine/cef_string.h"

// Network error codes (negative), as Chromium numbers them.
typedef enum {
  // The only value here that is not negative, and the error of a new response;
  // URLRequestImpl::OnComplete turns it into UR_SUCCESS.
  ERR_NONE = 0,
  ERR_FAILED = -2,
  // What URLRequestImpl::Cancel records; a transfer that ends with this code counts as
  // UR_CANCELED, not UR_FAILED.
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_FILE_TOO_BIG = -8,
  ERR_ACCESS_DENIED = -10,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_CONNECTION_TIMED_OUT = -118,
  ERR_TUNNEL_CONNECTION_FAILED = -111,
  ERR_PROXY_CONNECTION_FAILED = -130,
  ERR_SOCKS_CONNECTION_FAILED = -120,
  ERR_EMPTY_RESPONSE = -324,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_UNSAFE_REDIRECT = -311,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_INVALID_RESPONSE = -320,
  ERR_CERT_INVALID = -207,
  ERR_BLOCKED_BY_CLIENT = -20,
  ERR_SOCKS_CONNECTION_HOST_UNREACHABLE = -121,
  ERR_MANDATORY_PROXY_CONFIGURATION_FAILED = -131,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_INVALID_REDIRECT = -303,
  ERR_UNEXPECTED_PROXY_AUTH = -323,
  ERR_CONTENT_DECODING_FAILED = -330,
  ERR_CONTENT_LENGTH_MISMATCH = -354,
  // Reported for a request flagged UR_FLAG_ONLY_FROM_CACHE, which CefURLRequest::Create ends
  // without starting a transfer.
  ERR_CACHE_MISS = -400,
} cef_errorcode_t;

// Setters store what they get without checking it, and no field follows another: a "content-type"
// entry in the headers leaves the MIME type and charset as they were, so whoever fills the
// response sets each. There is no lock, so sharing one between threads needs outside ordering.
class CefResponse : public CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;

  static CefRefPtr<CefResponse> Create();

  bool IsReadOnly() const { return false; }
  cef_errorcode_t GetError() const { return error_; }
  void SetError(cef_errorcode_t error) { error_ = error; }
  int GetStatus() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  CefString GetStatusText() const { return status_text_; }
  void SetStatusText(const CefString& text) { status_text_ = text; }
  CefString GetMimeType() const { return mime_type_; }
  void SetMimeType(const CefString& mime_type) { mime_type_ = mime_type; }
  CefString GetCharset() const { return charset_; }
  void SetCharset(const CefString& charset) { charset_ = charset; }
  // The first value of a header, case-insensitive; "" when absent.
  CefString GetHeaderByName(const CefString& name) const;
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite);
  // Replaces the whole content of the caller's map; entries it held before are lost.
  void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }
  CefString GetURL() const { return url_; }
  void SetURL(const CefString& url) { url_ = url; }

 private:
  cef_errorcode_t error_ = ERR_NONE;
  // Stays 0 until a status is set, as for a request that failed before any response arrived.
  int status_ = 0;
  CefString status_text_;
  CefString mime_type_;
  CefString charset_;
  CefString url_;
  // Keys compare byte by byte through CefString's operator<, so "Accept" and "accept" are separate
  // entries; a plain find() on this map would be case-sensitive.
  HeaderMap headers_;
  IMPLEMENT_REFCOUNTING(CefResponse);
};
