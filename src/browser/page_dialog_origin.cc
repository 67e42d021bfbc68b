/*
 * Cuts a URL down to scheme and authority by plain text steps, then compares the frame's result
 * with the page's to choose the name to show and the embedded mark. An empty string means that no
 * origin can be named.
 */
#include "browser/page_dialog_origin.h"

#include <cctype>

namespace quorl {
namespace {

std::string LowerScheme(const std::string& url, size_t end) {
  std::string scheme = url.substr(0, end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool ValidScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string ReadableOriginOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return "";
  const std::string scheme = LowerScheme(url, colon);
  if (!ValidScheme(scheme)) return "";
  // The inner URL is shorter each time, so the recursion ends; "blob:null/1" has no second colon
  // and gives "".
  if (scheme == "blob" || scheme == "filesystem") return ReadableOriginOf(url.substr(colon + 1));
  if (url.compare(colon, 3, "://") != 0) return "";  // data:, about:, javascript:, mailto: ...
  if (scheme == "file") return "file://";
  const size_t start = colon + 3;
  // A backslash ends the authority too, as browsers read it as a slash in web URLs.
  size_t end = url.find_first_of("/?#\\", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  // Credentials are the URL's text, not its site.
  const size_t at = authority.rfind('@');
  // Cutting at the last "@" keeps only the host: "a@b@c" leaves "c".
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return "";
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme + "://" + authority;
}

PageDialogOrigin PageDialogOriginFor(const std::string& frame_url, const std::string& page_url) {
  const std::string frame = ReadableOriginOf(frame_url);
  const std::string page = ReadableOriginOf(page_url);
  // With both origins empty this gives "" and not embedded.
  if (frame.empty()) return {page, !page.empty()};
  return {frame, frame != page};
}

}  // namespace quorl
