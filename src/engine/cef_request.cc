/*
 * Holds one HTTP request's data, plus header helpers that work on any header map. A CefRequest
 * points to a CefPostData, an ordered list of elements that are each empty, a block of bytes or a
 * file name. Setting a file element stores only its name; Flatten reads the contents when the
 * whole body is wanted. Headers are scanned by name rather than looked up by key, since the map
 * keeps different spellings as separate keys.
 */
#include "engine/cef_request.h"
#include "platform/strings.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool SameHeaderName(const std::string& a, const std::string& b) { return platform::EqualsIgnoreCaseAscii(a, b); }

}  // namespace

CefString CefFindHeader(const std::multimap<CefString, CefString>& headers, const CefString& name) {
  for (const auto& [key, value] : headers) {
    if (SameHeaderName(key.ToString(), name.ToString())) return value;
  }
  return CefString();
}

// With overwrite, every spelling of the name is removed and one entry remains: setting "accept"
// over "Accept" and "ACCEPT" leaves a single "accept". Without it, the value is added only when no
// spelling is present.
void CefSetHeader(std::multimap<CefString, CefString>& headers, const CefString& name, const CefString& value,
                  bool overwrite) {
  bool found = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (SameHeaderName(it->first.ToString(), name.ToString())) {
      found = true;
      if (overwrite) {
        it = headers.erase(it);
        continue;
      }
    }
    ++it;
  }
  if (!found || overwrite) headers.emplace(name, value);
}

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() { return new CefPostDataElement(); }

void CefPostDataElement::SetToEmpty() {
  type_ = PDE_TYPE_EMPTY;
  bytes_.clear();
  file_.clear();
}

void CefPostDataElement::SetToBytes(size_t size, const void* bytes) {
  // Drops earlier bytes or an earlier file name; null or zero-length input then leaves a BYTES
  // element of length 0, not an EMPTY one.
  SetToEmpty();
  type_ = PDE_TYPE_BYTES;
  if (bytes && size) bytes_.assign(static_cast<const char*>(bytes), size);
}

void CefPostDataElement::SetToFile(const CefString& file_name) {
  SetToEmpty();
  type_ = PDE_TYPE_FILE;
  file_ = file_name;
}

size_t CefPostDataElement::GetBytes(size_t size, void* bytes) const {
  const size_t n = std::min(size, bytes_.size());
  if (n && bytes) std::memcpy(bytes, bytes_.data(), n);
  return n;
}

CefRefPtr<CefPostData> CefPostData::Create() { return new CefPostData(); }

bool CefPostData::AddElement(CefRefPtr<CefPostDataElement> element) {
  if (!element) return false;
  elements_.push_back(element);
  return true;
}

bool CefPostData::RemoveElement(CefRefPtr<CefPostDataElement> element) {
  auto it = std::find(elements_.begin(), elements_.end(), element);
  if (it == elements_.end()) return false;
  elements_.erase(it);
  return true;
}

std::string CefPostData::Flatten() const {
  std::string out;
  for (const auto& element : elements_) {
    if (element->GetType() == PDE_TYPE_BYTES) {
      out += element->bytes();
    } else if (element->GetType() == PDE_TYPE_FILE) {
      // A file that cannot be opened adds nothing to the body and reports no error.
      std::ifstream in(element->GetFile().ToString(), std::ios::binary);
      out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

CefRefPtr<CefRequest> CefRequest::Create() { return new CefRequest(); }

void CefRequest::SetPostData(CefRefPtr<CefPostData> post_data) {
  post_data_ = post_data;
  // Only an exact "GET" is switched: "PUT" stays, and null post data leaves the method alone.
  if (post_data_ && method_.ToString() == "GET") method_ = "POST";
}

CefString CefRequest::GetHeaderByName(const CefString& name) const { return CefFindHeader(headers_, name); }

void CefRequest::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
  CefSetHeader(headers_, name, value, overwrite);
}

// Takes the method as given, without SetPostData's switch to POST, and leaves the referrer, flags
// and remaining fields untouched.
void CefRequest::Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> post_data,
                     const HeaderMap& headers) {
  url_ = url;
  method_ = method;
  post_data_ = post_data;
  headers_ = headers;
}
