// Writing a string as a JSON string literal, byte for byte as the JSON
// library writes it (UTF-8 kept as it is, invalid UTF-8 replaced by U+FFFD),
// without building a value around it. Messages to the browser engine and
// the UI pages carry scripts and documents of megabytes; the library's
// writer reads them a character at a time, this copies the runs between the
// characters that need an escape. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text` as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace platform
