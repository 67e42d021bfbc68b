// SHA-256 (FIPS 180-4) of a byte string, through OpenSSL. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorl {

// The 32-byte digest of the bytes.
std::string Sha256(std::string_view bytes);

}  // namespace quorl
