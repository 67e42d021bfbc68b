// Base64 for the DevTools wire (response bodies, screenshots, post data),
// through OpenSSL's block coder. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cef_engine {

std::string WireBase64Encode(std::string_view bytes);
// No value for text that is not padded standard base64.
std::optional<std::string> WireBase64Decode(std::string_view text);

}  // namespace cef_engine
