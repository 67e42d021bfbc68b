// SHA-256 (FIPS 180-4) of a byte string, and the HMAC keyed with it (RFC
// 2104), through OpenSSL. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorl {

// The 32-byte digest of the bytes.
std::string Sha256(std::string_view bytes);
// The 32-byte HMAC-SHA256 of the bytes under the key.
std::string HmacSha256(std::string_view key, std::string_view bytes);

}  // namespace quorl
