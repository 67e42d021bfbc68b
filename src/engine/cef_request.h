// CefRequest, CefPostData and CefPostDataElement: one HTTP request as the
// program sees it — URL, method, headers, body and load flags. Plain data,
// used by URL requests and by resource handlers. Not thread-safe; a request
// is handed between threads, not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_string.h"

// Load flags of URL requests.
enum {
  UR_FLAG_NONE = 0,
  UR_FLAG_SKIP_CACHE = 1 << 0,
  UR_FLAG_ONLY_FROM_CACHE = 1 << 1,
  UR_FLAG_DISABLE_CACHE = 1 << 2,
  UR_FLAG_ALLOW_STORED_CREDENTIALS = 1 << 3,
  UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 4,
  UR_FLAG_NO_DOWNLOAD_DATA = 1 << 5,
  UR_FLAG_NO_RETRY_ON_5XX = 1 << 6,
  UR_FLAG_STOP_ON_REDIRECT = 1 << 7,
};

// What a request loads, as the engine classifies it.
typedef enum {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME,
  RT_STYLESHEET,
  RT_SCRIPT,
  RT_IMAGE,
  RT_FONT_RESOURCE,
  RT_SUB_RESOURCE,
  RT_OBJECT,
  RT_MEDIA,
  RT_WORKER,
  RT_SHARED_WORKER,
  RT_PREFETCH,
  RT_FAVICON,
  RT_XHR,
  RT_PING,
  RT_SERVICE_WORKER,
  RT_CSP_REPORT,
  RT_PLUGIN_RESOURCE,
  RT_NAVIGATION_PRELOAD_MAIN_FRAME = 19,
  RT_NAVIGATION_PRELOAD_SUB_FRAME,
} cef_resource_type_t;

typedef enum {
  PDE_TYPE_EMPTY = 0,
  PDE_TYPE_BYTES,
  PDE_TYPE_FILE,
} cef_postdataelement_type_t;

class CefPostDataElement : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefPostDataElement> Create();

  void SetToEmpty();
  void SetToBytes(size_t size, const void* bytes);
  void SetToFile(const CefString& file_name);
  cef_postdataelement_type_t GetType() const { return type_; }
  CefString GetFile() const { return file_; }
  size_t GetBytesCount() const { return bytes_.size(); }
  // Copies up to `size` bytes; returns how many were copied.
  size_t GetBytes(size_t size, void* bytes) const;
  // The bytes as text, for code that reads whole bodies.
  const std::string& bytes() const { return bytes_; }

 private:
  cef_postdataelement_type_t type_ = PDE_TYPE_EMPTY;
  std::string bytes_;
  CefString file_;
  IMPLEMENT_REFCOUNTING(CefPostDataElement);
};

class CefPostData : public CefBaseRefCounted {
 public:
  using ElementVector = std::vector<CefRefPtr<CefPostDataElement>>;
  static CefRefPtr<CefPostData> Create();

  size_t GetElementCount() const { return elements_.size(); }
  void GetElements(ElementVector& elements) const { elements = elements_; }
  bool AddElement(CefRefPtr<CefPostDataElement> element);
  bool RemoveElement(CefRefPtr<CefPostDataElement> element);
  void RemoveElements() { elements_.clear(); }
  // The byte elements joined; file elements are read from disk.
  std::string Flatten() const;

 private:
  ElementVector elements_;
  IMPLEMENT_REFCOUNTING(CefPostData);
};

class CefRequest : public CefBaseRefCounted {
 public:
  // Header names compare as written; lookups by name ignore case.
  using HeaderMap = std::multimap<CefString, CefString>;

  static CefRefPtr<CefRequest> Create();

  CefString GetURL() const { return url_; }
  void SetURL(const CefString& url) { url_ = url; }
  // "GET" by default, "POST" once post data is set.
  CefString GetMethod() const { return method_; }
  void SetMethod(const CefString& method) { method_ = method; }
  CefString GetReferrerURL() const { return referrer_; }
  void SetReferrer(const CefString& referrer_url) { referrer_ = referrer_url; }
  CefRefPtr<CefPostData> GetPostData() const { return post_data_; }
  void SetPostData(CefRefPtr<CefPostData> post_data);
  void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }
  // The first value of a header, case-insensitive; "" when absent.
  CefString GetHeaderByName(const CefString& name) const;
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite);
  void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> post_data,
           const HeaderMap& headers);
  int GetFlags() const { return flags_; }
  void SetFlags(int flags) { flags_ = flags; }
  CefString GetFirstPartyForCookies() const { return first_party_; }
  void SetFirstPartyForCookies(const CefString& url) { first_party_ = url; }
  cef_resource_type_t GetResourceType() const { return resource_type_; }
  void SetResourceType(cef_resource_type_t type) { resource_type_ = type; }
  uint64_t GetIdentifier() const { return identifier_; }
  void SetIdentifier(uint64_t id) { identifier_ = id; }
  bool IsReadOnly() const { return false; }

 private:
  CefString url_;
  CefString method_ = "GET";
  CefString referrer_;
  CefString first_party_;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;
  int flags_ = UR_FLAG_NONE;
  cef_resource_type_t resource_type_ = RT_SUB_RESOURCE;
  uint64_t identifier_ = 0;
  IMPLEMENT_REFCOUNTING(CefRequest);
};

// Case-insensitive header lookup shared by requests and responses.
CefString CefFindHeader(const std::multimap<CefString, CefString>& headers, const CefString& name);
void CefSetHeader(std::multimap<CefString, CefString>& headers, const CefString& name, const CefString& value,
                  bool overwrite);
