// CefGetMimeType: the web's usual extension table, then the system's.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "engine/cef_parser.h"
#include "platform/strings.h"

namespace {

// One row of kWebTypes: a type and its extensions joined by commas. WebTable splits the list, so
// the extensions must stay lower case and without blanks, or a lookup with a lower-cased key
// misses them.
struct Mapping {
  const char* mime_type;
  const char* extensions;  // comma-separated, lower case
};

// The types a browser must agree on whatever the system says; checked first.
constexpr Mapping kWebTypes[] = {
    {"text/html", "html,htm,shtml,shtm"},
    {"text/css", "css"},
    {"text/javascript", "js,mjs"},
    {"text/xml", "xml,xsl,xbl,xslt"},
    {"text/plain", "txt,text"},
    {"text/csv", "csv"},
    {"text/calendar", "ics"},
    {"text/vtt", "vtt"},
    {"application/json", "json"},
    {"application/manifest+json", "webmanifest"},
    {"application/xhtml+xml", "xhtml,xht,xhtm"},
    {"application/wasm", "wasm"},
    {"application/pdf", "pdf"},
    {"application/zip", "zip"},
    {"application/x-chrome-extension", "crx"},
    {"application/gzip", "gz,tgz"},
    {"application/x-tar", "tar"},
    {"application/x-bzip2", "bz2"},
    {"application/x-7z-compressed", "7z"},
    {"application/x-xz", "xz"},
    {"application/rss+xml", "rss"},
    {"application/atom+xml", "atom"},
    {"application/rdf+xml", "rdf"},
    {"application/octet-stream", "bin,exe,com"},
    {"application/x-x509-ca-cert", "cer,crt"},
    {"application/pkcs7-mime", "p7m,p7c,p7z"},
    {"application/epub+zip", "epub"},
    {"application/msword", "doc,dot"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"image/png", "png"},
    {"image/apng", "apng"},
    {"image/gif", "gif"},
    {"image/jpeg", "jpg,jpeg,jpe,jfif,pjpeg,pjp"},
    {"image/webp", "webp"},
    {"image/avif", "avif"},
    {"image/svg+xml", "svg,svgz"},
    {"image/bmp", "bmp"},
    {"image/vnd.microsoft.icon", "ico"},
    {"image/tiff", "tif,tiff"},
    {"font/woff", "woff"},
    {"font/woff2", "woff2"},
    {"font/ttf", "ttf"},
    {"font/otf", "otf"},
    {"audio/mpeg", "mp3"},
    {"audio/ogg", "ogg,oga,opus"},
    {"audio/wav", "wav"},
    {"audio/webm", "weba"},
    {"audio/flac", "flac"},
    {"audio/mp4", "m4a"},
    {"audio/aac", "aac"},
    {"video/mp4", "mp4,m4v"},
    {"video/webm", "webm"},
    {"video/ogg", "ogv,ogm"},
    {"video/mpeg", "mpeg,mpg"},
    {"video/quicktime", "mov"},
    {"video/x-matroska", "mkv"},
    {"application/x-mpegurl", "m3u8"},
    {"multipart/related", "mht,mhtml"},
    {"message/rfc822", "eml"},
};

// Turns kWebTypes around into a map from extension to type, so a lookup needs no walk over the
// rows. "js,mjs" becomes two entries that both give text/javascript.
const std::map<std::string, std::string>& WebTable() {
  // The lambda runs once, on the first call, and the language makes concurrent first callers wait
  // for it. The map is never deleted, so the returned reference stays valid even while statics are
  // destroyed at exit.
  static const auto* table = [] {
    auto* map = new std::map<std::string, std::string>();
    for (const Mapping& mapping : kWebTypes) {
      // emplace keeps an existing entry, so if an extension stood in two rows the earlier row
      // would win.
      std::stringstream extensions(mapping.extensions);
      std::string extension;
      while (std::getline(extensions, extension, ',')) map->emplace(extension, mapping.mime_type);
    }
    return map;
  }();
  return *table;
}

// /etc/mime.types lines: "type ext ext ..."; "#" starts a comment. The first
// type named for an extension wins. Read once.
const std::map<std::string, std::string>& SystemTable() {
  // Built like WebTable's map, but only when a lookup first misses the web table, so the file is
  // not touched before that.
  static const auto* table = [] {
    auto* map = new std::map<std::string, std::string>();
    // If the file can't be opened, the first getline fails and the map stays empty, which makes
    // each lookup here a plain miss.
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      // The comment is cut before the words are split, so "image/x-a AA # note" gives just the
      // entry aa.
      if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::string type, extension;
      // Skips blank lines and lines whose first word has no "/", which can't be a type.
      if (!(words >> type) || type.find('/') == std::string::npos) continue;
      while (words >> extension) map->emplace(platform::ToLowerAscii(extension), platform::ToLowerAscii(type));
    }
    return map;
  }();
  return *table;
}

}  // namespace

CefString CefGetMimeType(const CefString& extension) {
  // Both tables hold lower-case keys, so "PNG" has to become "png" before the search. A dot is not
  // stripped: ".png" does not match the built-in entry.
  std::string key = platform::ToLowerAscii(extension.ToString());
  if (key.empty()) return CefString();
  // The order matters: a system entry for an extension that the web table knows is not consulted.
  if (auto it = WebTable().find(key); it != WebTable().end()) return it->second;
  if (auto it = SystemTable().find(key); it != SystemTable().end()) return it->second;
  return CefString();
}
