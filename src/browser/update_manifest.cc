/*
 * Turns the update service's JSON into a checked record, orders version texts, and produces and
 * reads SHA-256 digests. ParseUpdateManifest refuses the whole manifest on a bad version or page,
 * and only then fills in notes and download URLs, dropping what does not pass. CompareVersions
 * normalizes both texts, parses their cores, and turns to ComparePrerelease only when the cores
 * tie and both carry a prerelease. Versions and ports share one digit test.
 */
#include "browser/update_manifest.h"

#include "browser/text_util.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

namespace quorl {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 1 to 9 ASCII digits: small enough that the number always fits an int.
bool IsNumericPart(const std::string& text) {
  // The empty text must be refused here, since the loop would find no bad character in it and
  // accept it.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Callers check IsNumericPart first: nothing here rejects other characters or stops an overflow.
// "120" goes 1, 12, 120, and "007" gives 7.
int ToNumber(const std::string& digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Two numbers of at most nine digits differ by at most 999999999, so the callers' subtraction fits
// an int.
int Sign(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

// The version text names a folder inside Updates, so it may hold only bytes
// that can never form a separator, a drive or a parent reference on its own.
bool IsFolderSafeVersion(const std::string& version) {
  for (char c : version) {
    // The ranges are written out, so the result does not depend on the locale and bytes from 0x80
    // up fail.
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The text up to and including `limit` bytes, moved back so no UTF-8
// character is cut in two.
std::string CutAtCharacter(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // `end` is the first byte left out. While it is a UTF-8 continuation byte the cut lies inside a
  // character, so it moves back to the lead byte. With a limit of 400 and a three-byte character
  // at bytes 399 to 401, 399 bytes are kept.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Matches the whole authority: "localhost.example" fails for want of a ':' after the name, and
// "localhost:1@a" because "1@a" is not a number.
bool IsAllowedLoopbackAuthority(const std::string& authority) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string name = host;
    if (authority == name) return true;
    // The extra 1 demands at least one character after the colon, so "localhost:" is refused.
    if (authority.size() > name.size() + 1 && authority.compare(0, name.size(), name) == 0 &&
        authority[name.size()] == ':') {
      const std::string port = authority.substr(name.size() + 1);
      if (port.size() <= 5 && IsNumericPart(port)) return true;
    }
  }
  return false;
}

}  // namespace

bool IsAllowedUpdateUrl(const std::string& text) {
  static const std::string kHttps = "https://";
  static const std::string kHttp = "http://";
  const bool https = text.compare(0, kHttps.size(), kHttps) == 0;
  const bool http = !https && text.compare(0, kHttp.size(), kHttp) == 0;
  if (!https && !http) return false;
  const size_t start = https ? kHttps.size() : kHttp.size();
  const size_t end = text.find_first_of("/?#", start);
  const std::string authority =
      text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Plain http carries the installer without protection, so it is allowed
  // only to this machine: the whole authority must name a loopback host.
  if (http) return IsAllowedLoopbackAuthority(authority);
  const size_t at = authority.rfind('@');
  const std::string host_port = at == std::string::npos ? authority : authority.substr(at + 1);
  return !host_port.empty() && host_port[0] != ':';
}

std::vector<std::string> ReadNoteLines(const json& array) {
  std::vector<std::string> lines;
  if (!array.is_array()) return lines;
  for (const json& item : array) {
    if (lines.size() >= kMaxNoteLines) break;
    if (!item.is_string()) continue;
    // get_ref needs a string item, which the check above ensures, and it avoids copying a long
    // line before the cut.
    lines.push_back(CutAtCharacter(item.get_ref<const std::string&>(), kMaxNoteLineBytes));
  }
  return lines;
}

std::optional<UpdateManifest> ParseUpdateManifest(const json& value) {
  if (!value.is_object()) return std::nullopt;
  UpdateManifest manifest;
  manifest.version = JsonGetString(value, "version", "");
  manifest.date = JsonGetString(value, "date", "");
  manifest.page = JsonGetString(value, "page", "");
  // Without a '-', find gives npos and substr takes the whole text. "1.4.0-beta.2" gives "1.4.0".
  // The text is not normalized first, so "v1.4.0" fails on its segment "v1".
  const std::string core = manifest.version.substr(0, manifest.version.find('-'));
  std::vector<int> numbers;
  if (manifest.version.size() > kMaxManifestVersionBytes || !ParseVersionCore(core, numbers) ||
      !IsFolderSafeVersion(manifest.version) || !IsAllowedUpdateUrl(manifest.page)) {
    return std::nullopt;
  }
  for (const auto& [key, lines] : JsonGetObject(value, "notes").items()) {
    // Only stored keys count towards the limit; an entry skipped below takes no place.
    if (manifest.notes.size() >= kMaxNoteKeys) break;
    if (key.size() > kMaxNoteKeyBytes || !lines.is_array()) continue;
    manifest.notes[key] = ReadNoteLines(lines);
  }
  const json& download = JsonGetObject(value, "download");
  const std::string url = JsonGetString(download, "url", "");
  const std::string sha256_url = JsonGetString(download, "sha256Url", "");
  if (IsAllowedUpdateUrl(url) && IsAllowedUpdateUrl(sha256_url)) {
    manifest.downloadUrl = url;
    manifest.sha256Url = sha256_url;
  }
  return manifest;
}

json UpdateManifestJson(const UpdateManifest& manifest, bool withDownload) {
  // Starts as an object so that a manifest without notes writes {}; a default json value would be
  // null.
  json notes = json::object();
  for (const auto& [key, lines] : manifest.notes) notes[key] = lines;
  json out = {
      {"date", manifest.date},
      {"notes", std::move(notes)},
      {"page", manifest.page},
      {"version", manifest.version},
  };
  if (withDownload && !manifest.downloadUrl.empty()) {
    out["download"] = {{"sha256Url", manifest.sha256Url}, {"url", manifest.downloadUrl}};
  }
  return out;
}

// "v1.2.0-rc.1+5" becomes "1.2.0-rc.1"; only one leading letter goes, so "vv1" becomes "v1".
std::string NormalizeVersion(std::string text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
  const size_t plus = text.find('+');
  if (plus != std::string::npos) text.erase(plus);
  return text;
}

// The vector is not cleared, and numbers read before a bad segment stay in it: "1.x" appends 1 and
// returns false. Use it only after true.
bool ParseVersionCore(const std::string& core, std::vector<int>& numbers) {
  for (const std::string& part : SplitString(core, '.')) {
    if (!IsNumericPart(part)) return false;
    numbers.push_back(ToNumber(part));
  }
  return true;
}

// The first differing pair of identifiers decides. For "beta.2" and "beta.11" the words tie and 2
// - 11 gives -1, where comparing bytes would give the opposite.
int ComparePrerelease(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = SplitString(a, '.');
  const std::vector<std::string> right = SplitString(b, '.');
  for (size_t i = 0; i < left.size() || i < right.size(); ++i) {
    // All earlier identifiers were equal, so the shorter text orders first: "rc" before "rc.1".
    if (i >= left.size()) return -1;
    if (i >= right.size()) return 1;
    const bool left_numeric = IsNumericPart(left[i]);
    const bool right_numeric = IsNumericPart(right[i]);
    if (left_numeric && right_numeric) {
      const int order = Sign(ToNumber(left[i]) - ToNumber(right[i]));
      if (order != 0) return order;
    } else if (left_numeric != right_numeric) {
      // A number orders before a word. Ten or more digits do not count as a number here and
      // compare as text.
      return left_numeric ? -1 : 1;
    } else {
      // std::string compares as unsigned bytes, a proper prefix first.
      const int order = Sign(left[i].compare(right[i]));
      if (order != 0) return order;
    }
  }
  return 0;
}

int CompareVersions(const std::string& a_in, const std::string& b_in) {
  const std::string a = NormalizeVersion(a_in);
  const std::string b = NormalizeVersion(b_in);
  const size_t a_dash = a.find('-');
  const size_t b_dash = b.find('-');
  std::vector<int> a_core;
  std::vector<int> b_core;
  const bool a_valid = ParseVersionCore(a.substr(0, a_dash), a_core);
  const bool b_valid = ParseVersionCore(b.substr(0, b_dash), b_core);
  if (!a_valid || !b_valid) {
    // Equal flags can only mean that both are invalid here.
    if (a_valid == b_valid) return 0;
    return a_valid ? 1 : -1;
  }
  for (size_t i = 0; i < a_core.size() || i < b_core.size(); ++i) {
    // "1.2" therefore ties with "1.2.0" and orders before "1.2.1".
    const int left = i < a_core.size() ? a_core[i] : 0;
    const int right = i < b_core.size() ? b_core[i] : 0;
    if (left != right) return left < right ? -1 : 1;
  }
  const bool a_pre = a_dash != std::string::npos;
  const bool b_pre = b_dash != std::string::npos;
  if (a_pre != b_pre) return a_pre ? -1 : 1;
  // Past this line both texts have a dash, so dash + 1 is a valid start for substr even when
  // nothing follows it.
  if (!a_pre) return 0;
  return ComparePrerelease(a.substr(a_dash + 1), b.substr(b_dash + 1));
}

const char* UpdatePlatformKey() { return "linux-x64"; }

// Only the first run counts, however short: in "file: " followed by a digest, the 'f' is a run of
// one and the result is "". The digest must come before any other hex digit.
std::string ExtractSha256Hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    const char lower = platform::ToLowerAscii(c);
    const bool hex = IsDigit(lower) || (lower >= 'a' && lower <= 'f');
    if (!hex) {
      if (!digits.empty()) break;
      continue;
    }
    digits += lower;
    if (digits.size() == 64) break;
  }
  return digits.size() == 64 ? digits : std::string();
}

std::string FileSha256Hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return std::string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::string();
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  // The last read can fail and still deliver bytes, so gcount is hashed before the stream is
  // tested again. A file of 1.5 MiB takes one full chunk and one half chunk.
  while (in) {
    in.read(buffer.get(), kChunk);
    const std::streamsize got = in.gcount();
    if (got > 0) EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::string();
  return platform::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace quorl
