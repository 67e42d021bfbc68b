// Extension ids and the store addresses built from them. An extension id is
// 32 letters 'a' to 'p' that spell 16 bytes, one letter per four bits, high
// bits first. Chromium derives it from the first 16 bytes of the SHA-256 of the
// extension's public key, or, for an unpacked extension loaded without a key,
// of its folder path. Pure functions, any thread, except the store bases,
// which are set once before the first download.
#pragma once

#include <string>
#include <string_view>

namespace quorl {

// Two letters per byte: 'a' plus the high four bits, then 'a' plus the low.
std::string HexToExtensionAlphabet(std::string_view bytes);
// 32 characters, each 'a' to 'p'.
bool IsExtensionId(std::string_view text);

// The id of the extension whose public key (DER SubjectPublicKeyInfo, as a
// package or a manifest "key" carries it) is given.
std::string ExtensionIdFromKey(std::string_view public_key);

// The id Chromium gives an unpacked extension loaded from this folder without
// a "key" in its manifest. Chromium on Linux hashes the bytes of the absolute
// path exactly as they are (UTF-8 here); callers pass the canonical path,
// since that is the form Chromium resolves a --load-extension folder to.
std::string ExtensionIdFromPath(const std::string& path);

// The extension id that a store address names, or an id given alone: the last
// run of exactly 32 letters 'a' to 'p' in the text (longer runs do not count).
// "" when there is none.
std::string FindExtensionId(std::string_view text);

// The download address of an extension's CRX package: the Edge add-ons
// service for store "edge", the Chrome Web Store update service for any other
// store. Both ask for a redirect to the package.
std::string WebStoreCrxUrl(const std::string& store, const std::string& id,
                           const std::string& product_version);

// Replaces the scheme and host ("https://host") of the two store services,
// so tests can serve packages from a loopback server. Call before any
// download starts; "" keeps the current value.
void SetWebStoreCrxBasesForTesting(const std::string& chrome_base, const std::string& edge_base);

}  // namespace quorl
