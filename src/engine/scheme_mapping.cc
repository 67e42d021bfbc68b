/*
 * Rewrites URLs between the application's form and the https form by cutting and joining text.
 * ToWireUrl and FromWireUrl give back their input when a check fails, so any URL can be passed;
 * FromWireTitle builds on the latter. Both ask IsRegisteredCustomScheme, so their results depend
 * on the schemes registered when they are called. SplitUrlPieces and UrlOrigin go through
 * CefParseURL instead.
 */
#include "engine/scheme_mapping.h"

#include <cctype>
#include <cstdlib>

#include "engine/cef_app.h"
#include "engine/cef_parser.h"

namespace cef_engine {
namespace {

constexpr char kPseudoTld[] = ".invalid";

struct SplitUrl {
  std::string scheme;
  std::string authority;
  std::string rest;  // path, query and fragment, possibly empty
};

bool Split(const std::string& url, SplitUrl* out) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  out->scheme = url.substr(0, colon);
  const size_t start = colon + 3;
  const size_t end = url.find_first_of("/?#", start);
  out->authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  out->rest = end == std::string::npos ? "" : url.substr(end);
  return true;
}

// Capitals, ports, user names and brackets all fail here, which leaves such a URL untranslated.
bool PlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string WithPath(const std::string& rest) {
  if (rest.empty() || rest[0] != '/') return "/" + rest;
  return rest;
}

}  // namespace

std::string ToWireUrl(const std::string& url) {
  SplitUrl parts;
  if (!Split(url, &parts) || !IsRegisteredCustomScheme(parts.scheme) || !PlainHost(parts.authority)) return url;
  return "https://" + parts.authority + "." + parts.scheme + kPseudoTld + WithPath(parts.rest);
}

std::string FromWireUrl(const std::string& url) {
  SplitUrl parts;
  if (!Split(url, &parts) || parts.scheme != "https") return url;
  const std::string& host = parts.authority;
  if (host.size() <= sizeof(kPseudoTld) - 1 || host.compare(host.size() - (sizeof(kPseudoTld) - 1),
                                                            std::string::npos, kPseudoTld) != 0) {
    return url;
  }
  const std::string name = host.substr(0, host.size() - (sizeof(kPseudoTld) - 1));
  // The last dot parts host and scheme, so the host may hold dots itself: "a.b.app" is host "a.b"
  // of scheme "app".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return url;
  const std::string scheme = name.substr(dot + 1);
  if (!IsRegisteredCustomScheme(scheme)) return url;
  return scheme + "://" + name.substr(0, dot) + WithPath(parts.rest);
}

bool SplitUrlPieces(const std::string& url, UrlPieces* pieces) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return false;
  pieces->scheme = parts.scheme.ToString();
  pieces->host = parts.host.ToString();
  pieces->port = parts.port.empty() ? -1 : std::atoi(parts.port.c_str());
  pieces->path = parts.path.ToString();
  return true;
}

std::string UrlOrigin(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return "";
  std::string origin = parts.origin.ToString();
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string WirePatternForScheme(const std::string& scheme) {
  return "https://*." + scheme + kPseudoTld + "/*";
}

std::string FromWireTitle(const std::string& title) {
  // A title with a space is taken as prose, not a URL.
  if (title.empty() || title.find(' ') != std::string::npos) return title;
  const std::string as_url = title.find("://") == std::string::npos ? "https://" + title : title;
  const std::string app_url = FromWireUrl(as_url);
  // Unchanged means no pseudo-origin, so the title goes back without the https prefix added for
  // the test.
  return app_url == as_url ? title : app_url;
}

}  // namespace cef_engine
