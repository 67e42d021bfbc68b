// ASCII text helpers shared by the engine layer and the program: case
// folding, trimming and percent-encoding. Byte-wise over UTF-8 text: only the
// ASCII letters change case, and bytes >= 0x80 are never blanks. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A-Z to a-z; every other byte unchanged.
inline char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ToLowerAscii(std::string_view text);
// The same bytes once A-Z and a-z are taken as equal (header names, MIME types).
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// True for the blanks that framing and typed text carry around a value:
// space, tab, CR and LF.
bool IsAsciiBlank(char c);
// The view without leading and trailing blanks; points into `text`.
std::string_view TrimBlanks(std::string_view text);

// How PercentEncode writes a space: "%20" in paths and general components,
// "+" in an HTML-form query.
enum class SpaceEncoding {
  kPercent20,
  kPlus,
};

// Two lower-case hex digits a byte (digests, keys, tokens).
std::string HexEncode(std::string_view bytes);

// Every byte but the unreserved A-Z a-z 0-9 "-._~" as %XX (upper-case hex);
// a space as the rule says.
std::string PercentEncode(std::string_view text, SpaceEncoding space = SpaceEncoding::kPercent20);

}  // namespace platform
