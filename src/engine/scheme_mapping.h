// The application's custom schemes on the wire. Chromium cannot load a
// scheme it does not know, so "SCHEME://HOST/PATH" of a scheme registered
// through CefSchemeRegistrar travels as "https://HOST.SCHEME.invalid/PATH"
// (a never-resolved https pseudo-origin the engine intercepts) and is turned
// back wherever a URL reaches the application. Hosts under
// "<scheme>.invalid" of a registered scheme are reserved for this. Pure
// functions; any thread.
#pragma once

#include <string>

namespace cef_engine {

// The wire form of a custom-scheme URL; any other URL unchanged. A URL
// without a host (or with a port) is left unchanged.
std::string ToWireUrl(const std::string& url);
// The custom-scheme form of a pseudo-origin URL; any other URL unchanged.
std::string FromWireUrl(const std::string& url);
// A page title as the application sees it. Chromium names an untitled page,
// and the error page of a failed load, after its URL, whole or without its
// scheme; a name that is a pseudo-origin URL becomes the custom-scheme URL,
// so the wire host never reaches the application. Other titles unchanged.
std::string FromWireTitle(const std::string& title);
// The pieces of a URL the engine needs, as CefParseURL reads them; false for
// text that is not an absolute URL. Port is -1 when absent or the scheme's
// default.
struct UrlPieces {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;  // from the first "/", without query and fragment
};
bool SplitUrlPieces(const std::string& url, UrlPieces* pieces);
// "scheme://host[:port]" of a URL (no default port), or "" when it has none.
std::string UrlOrigin(const std::string& url);

// The URL pattern (for Fetch) that matches every pseudo-origin of a scheme.
std::string WirePatternForScheme(const std::string& scheme);

}  // namespace cef_engine
