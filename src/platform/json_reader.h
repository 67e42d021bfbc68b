// The one parser for JSON that comes from outside the process: files,
// sockets, pipes, stdio, downloaded documents. nlohmann's parser itself is
// iterative, but copying, comparing and dumping a value recurse once per
// nesting level, so a document nested a hundred thousand deep overflows the
// stack long after it was parsed. A cheap scan of the bracket depth outside
// strings refuses such text before any tree is built.
//
// Limits: kJsonDepthLimit (128) for the program's own documents and its
// peers'. Nothing this program reads nests deeper than a dozen levels (a
// workspace tab, an MCP tool's input schema, a proxy outbound); 128 leaves
// room for what a client adds and keeps the deepest recursion a few tens of
// kilobytes of stack, even in a sanitizer build. kDevToolsJsonDepthLimit
// (1024) for the browser engine's protocol messages, which carry page
// content: a by-value result nests as deep as V8 serialises (1000 levels)
// and a DOM tree two levels per element.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

constexpr size_t kJsonDepthLimit = 128;
constexpr size_t kDevToolsJsonDepthLimit = 1024;

// True when no array or object in `text` opens deeper than `limit` levels
// (the top-level container is level 1). Brackets inside strings do not count.
// Text that is not JSON may pass: the parser judges that.
bool JsonDepthWithin(std::string_view text, size_t limit);

// The parsed document, or a discarded value (is_discarded()) for text that is
// not JSON or nests deeper than `limit`. Never throws.
nlohmann::json ParseJsonText(std::string_view text, size_t limit = kJsonDepthLimit);

// The same, for text whose strings may carry a half of a UTF-16 surrogate
// pair alone as a \u escape: the browser engine writes such text when a page
// holds it (a title, a script's value), and one such character would make
// the whole message unreadable. Each lone half is read as U+FFFD; text
// without one parses as ParseJsonText parses it.
nlohmann::json ParseJsonTextMendingSurrogates(std::string_view text, size_t limit);

}  // namespace platform
