// What the update service says and how versions compare: the validating
// reader of the update manifest, the version precedence used wherever an
// offered or stored version meets the running one, the platform key sent with
// every check, the digest text reader and the SHA-256 of a downloaded file.
//
// Pure functions, no state: any thread. Nothing here throws on any input;
// failures are an empty optional, false or an empty text. FileSha256Hex reads
// a whole file and belongs on a file thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/json_util.h"

namespace quorl {

// One parsed manifest; also the "latest" record of update.json.
struct UpdateManifest {
  std::string version;  // at most 40 bytes, valid core, folder-safe characters
  std::string date;     // as the service wrote it
  std::map<std::string, std::vector<std::string>> notes;  // language -> lines
  std::string page;         // always an allowed URL
  std::string downloadUrl;  // "" or an allowed URL
  std::string sha256Url;    // "" exactly when downloadUrl is ""
};

inline constexpr size_t kMaxManifestVersionBytes = 40;
inline constexpr size_t kMaxNoteKeys = 24;
inline constexpr size_t kMaxNoteKeyBytes = 16;
inline constexpr size_t kMaxNoteLines = 12;
inline constexpr size_t kMaxNoteLineBytes = 400;

// The manifest, or no value when `value` is not a valid one: not an object,
// a version longer than 40 bytes, an invalid core (the text before the first
// "-"; no leading "v", no "+" in it), a version with a byte other than ASCII
// letters, digits, ".", "-", "+" and "_" (it names a folder), or a page that
// is not an allowed URL. Notes and download are filtered, never fatal: the
// download URLs are kept only when both are allowed.
std::optional<UpdateManifest> ParseUpdateManifest(const json& value);

// The manifest as the service sends it and update.json stores it. The
// "download" member is written only when `withDownload` is set and there is
// a download URL.
json UpdateManifestJson(const UpdateManifest& manifest, bool withDownload);

// "https://" with a non-empty host, or "http://" whose host is exactly
// "127.0.0.1" or "localhost" (optionally with a numeric port, never with
// user information). Scheme and host compare case-sensitively.
bool IsAllowedUpdateUrl(const std::string& text);

// The string items of a JSON array, at most 12, each cut to at most 400
// bytes at a character boundary; other items are skipped and do not count.
std::vector<std::string> ReadNoteLines(const json& array);

// -1, 0 or 1: `a` orders before, equal to, or after `b`. An optional leading
// "v" and "+build" metadata are ignored; cores compare numerically with
// missing parts as 0; a prerelease orders before the plain version; any valid
// version orders after any invalid text, and invalid texts are all equal.
int CompareVersions(const std::string& a, const std::string& b);
// Drops one leading "v" or "V" and everything from the first "+".
std::string NormalizeVersion(std::string text);
// true when every "."-separated segment of `core` has 1 to 9 ASCII digits;
// the numbers are appended to `numbers` as they are read.
bool ParseVersionCore(const std::string& core, std::vector<int>& numbers);
// -1, 0 or 1 for two prerelease texts (identifiers joined by ".").
int ComparePrerelease(const std::string& a, const std::string& b);

// The platform this build asks updates for.
const char* UpdatePlatformKey();

// The first run of hex digits in `text`, lower-cased, when it holds at least
// 64 digits (its first 64 are taken); "" otherwise.
std::string ExtractSha256Hex(const std::string& text);
// The file's SHA-256 as 64 lower-case hex digits, read in 1 MiB chunks; "" when
// the file cannot be opened. A read error ends hashing early (the digest then
// does not match).
std::string FileSha256Hex(const std::filesystem::path& file);

}  // namespace quorl
