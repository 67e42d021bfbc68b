#include "engine/scheme_mapping.h"

#include <cctype>

#include "engine/cef_app.h"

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
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return url;
  const std::string scheme = name.substr(dot + 1);
  if (!IsRegisteredCustomScheme(scheme)) return url;
  return scheme + "://" + name.substr(0, dot) + WithPath(parts.rest);
}

bool SplitUrlPieces(const std::string& url, UrlPieces* pieces) {
  SplitUrl parts;
  if (!Split(url, &parts)) return false;
  pieces->scheme = parts.scheme;
  for (auto& c : pieces->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string authority = parts.authority;
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  pieces->port = -1;
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    const std::string port = authority.substr(colon + 1);
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
      pieces->port = std::stoi(port);
    }
    authority = authority.substr(0, colon);
  }
  for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  pieces->host = authority;
  const size_t end = parts.rest.find_first_of("?#");
  pieces->path = parts.rest.substr(0, end);
  return true;
}

std::string UrlOrigin(const std::string& url) {
  UrlPieces pieces;
  if (!SplitUrlPieces(url, &pieces) || pieces.host.empty()) return "";
  return pieces.scheme + "://" + pieces.host + (pieces.port >= 0 ? ":" + std::to_string(pieces.port) : "");
}

std::string WirePatternForScheme(const std::string& scheme) {
  return "https://*." + scheme + kPseudoTld + "/*";
}

}  // namespace cef_engine
