// Text of a page written into what an agent reads: a title (tab lists, the
// workspace state, a snapshot's heading) stays on its one line, so a page
// can never add lines that read as the tools' own (an address, a numbered
// element), and a title of a megabyte arrives cut, with a mark that says so.
// Pure; any thread.
#pragma once

#include <string>

namespace quorl {

// How many characters of a page's title an agent is given.
inline constexpr size_t kAgentTitleLimit = 500;

// `text` on one line: every line break and control character (C0, DEL, C1,
// U+2028, U+2029) becomes a space, invalid UTF-8 becomes U+FFFD. When it has
// more than `limit` code points, the first `limit` followed by "… [cut]".
// "" for "".
std::string AgentLine(const std::string& text, size_t limit = kAgentTitleLimit);

}  // namespace quorl
