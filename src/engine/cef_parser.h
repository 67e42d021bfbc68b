// Parsing helpers of the engine layer: URLs (CefParseURL, CefURIDecode),
// base64 (CefBase64Encode, CefBase64Decode) and the file-extension MIME table
// (CefGetMimeType). Pure functions; any thread.
#pragma once

#include <cstddef>

#include "engine/cef_base.h"
#include "engine/cef_binary_value.h"
#include "engine/cef_string.h"

// The parts of an absolute URL after canonicalisation.
struct CefURLParts {
  CefString canonical;  // the whole canonical URL
  CefString scheme;    // lower case, without ":"
  CefString username;
  CefString password;
  CefString host;      // lower case; an IPv6 address keeps its brackets
  CefString port;      // decimal; empty when absent or the scheme's default
  CefString origin;    // "scheme://host[:port]/", empty for URLs without a host
  CefString path;      // from the first "/" up to "?" or "#"; "/" at least for host-based URLs
  CefString query;     // without "?"
  CefString fragment;  // without "#"
};

// Splits and canonicalises an absolute URL the way the engine's network layer
// sees it: scheme and host lower-cased, the scheme's default port dropped,
// "." and ".." path segments (also percent-encoded ones) resolved, "\"
// read as "/" in http(s), ws(s), ftp and file URLs, and spaces, quotes, angle
// brackets, control and non-ASCII bytes percent-encoded in path, query and
// fragment. Every "scheme://" URL is host-based (custom schemes included).
// false for text that is not an absolute URL (no scheme, a host-based URL
// without host, a bad port or a bad IPv6 address) and for host names that
// are not ASCII (no IDN conversion here); parts is then untouched.
bool CefParseURL(const CefString& url, CefURLParts& parts);

// Unescape rules of CefURIDecode; combine with "|".
typedef enum {
  UU_NONE = 0,
  UU_NORMAL = 1 << 0,
  UU_SPACES = 1 << 1,
  UU_PATH_SEPARATORS = 1 << 2,
  UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 1 << 3,
  UU_REPLACE_PLUS_WITH_SPACE = 1 << 4,
} cef_uri_unescape_rule_t;

// Decodes %XX escapes under the given rules. Letters, digits and ordinary
// punctuation are always decoded (except with UU_NONE, which returns the
// text as it is); "%20" needs UU_SPACES; "/" and "\" need
// UU_PATH_SEPARATORS; "#$%&+,:;=?@" need
// UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS; control characters are never
// decoded. With convert_to_utf8, a result that is not valid UTF-8 gives the
// text back undecoded.
CefString CefURIDecode(const CefString& text, bool convert_to_utf8, int unescape_rule);

// Standard base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
CefString CefBase64Encode(const void* data, size_t data_size);
// Strict standard base64: padding as the encoder writes it, no white space,
// no URL-safe alphabet. Null for invalid or empty input.
CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data);

// The MIME type of a file extension ("json", "PNG"; no dot), case-insensitive:
// the engine's built-in web table first, then the system's /etc/mime.types.
// Empty when neither knows the extension.
CefString CefGetMimeType(const CefString& extension);
