// Ids, text and URL helpers. Pure functions of UTF-8 text; character tests are
// byte-wise ASCII. Any thread (NewId shares one generator, seeded once).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace quorl {

// 12 lower-case hex digits.
std::string NewId();
// 2 * byte_count lower-case hex digits from the system's secure random
// source: tokens and secrets. "" only when that source fails.
std::string SecureRandomHex(size_t byte_count);
// 1 to 32 characters of 0-9, a-z, '-' and '_'.
bool IsValidId(const std::string& id);

// Without leading and trailing spaces, tabs, CRs and LFs.
inline std::string TrimWhitespace(const std::string& text) { return std::string(platform::TrimBlanks(text)); }
using platform::ToLowerAscii;
// Four dot-separated groups of 1 to 3 digits; no range check.
bool IsIPv4(const std::string& text);
bool HasUrlScheme(const std::string& text);
// The host of the text after "scheme://" (or of text without a scheme).
std::string ExtractHost(const std::string& text);
bool LooksLikeHost(const std::string& host);
bool IsLocalHost(const std::string& host);
// Every byte but the unreserved A-Z a-z 0-9 "-._~" as %XX (upper-case hex);
// PercentEncodeQuery writes a space as '+', PercentEncode as "%20".
inline std::string PercentEncodeQuery(const std::string& text) {
  return platform::PercentEncode(text, platform::SpaceEncoding::kPlus);
}
inline std::string PercentEncode(const std::string& text) { return platform::PercentEncode(text); }
// The segments between separators, empty ones kept; "" gives one empty segment.
std::vector<std::string> SplitString(const std::string& text, char separator);
// The encoded query in place of the template's first "%s" (appended without one).
std::string BuildSearchUrl(const std::string& search_template, const std::string& query);
// Typed text to a URL or a search URL; "" for blank input.
std::string NormalizeUrlInput(const std::string& input, const std::string& search_template);
// The host of a URL without a leading "www." (text without "://" unchanged).
std::string HostKeyForMatch(const std::string& url);
// Standard and URL-safe alphabets, padding optional; stops at the first '='.
// No value when any other character appears.
std::optional<std::string> Base64Decode(const std::string& text);
// Standard alphabet ('+', '/'), the last group filled up with '='.
std::string Base64Encode(const std::string& bytes);

}  // namespace quorl
