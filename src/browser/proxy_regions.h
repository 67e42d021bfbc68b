// Region codes of proxy nodes. Providers say where a server stands in its
// name: a flag emoji, a Chinese or English country or city name, an airport
// code, or a two-letter code set off by brackets, dashes or blanks.
// DetectRegion turns a name (and the server address) into one of 23 region
// codes, which the "auto:<code>" routing rules select by; RegionFlag turns a
// code back into a flag for display; StripEmoji gives the plain text of a name
// for places that cannot show emoji. Pure functions over a constant table; any
// thread.
#pragma once

#include <string>

namespace quorl {

// A two-letter code of the region table, or "" when no keyword matches. The
// first row with a match wins. Keywords match inside longer text, except that
// a short Latin code (at most three letters at the keyword's edge, such as
// "FRA", "SIN" or the "CA" of "CA-") must not touch another ASCII letter, so
// "France" is not read as Frankfurt's airport nor "America-1" as Canada.
std::string DetectRegion(const std::string& name, const std::string& server);

// The flag emoji of a two-letter code (either case), or the globe emoji.
std::string RegionFlag(const std::string& code);

// The name without emoji, trimmed; the name unchanged when nothing else is left.
std::string StripEmoji(const std::string& name);

}  // namespace quorl
