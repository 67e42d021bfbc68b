// Helpers of manifest reading that stand apart from the registry: the locale
// folders an extension's messages are looked up in, and the decoding of a
// manifest "key". The manifest readers themselves are ExtensionRegistry's
// static members (extension_registry.h). Pure functions except that the
// readers read files; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/json_util.h"

namespace quorl {

// The "_locales" sub-folders to try for a message, in order: the candidates
// of every UI locale (Chinese script tags mapped to zh_CN / zh_TW / zh_HK),
// then the manifest's default locale ("" when it has none), then "en".
// Repeats are kept; "-" becomes "_".
std::vector<std::string> ExtensionMessageFolders(const std::string& defaultLocale,
                                                 const std::vector<std::string>& locales);

// The folder's "manifest.json" read as Chromium reads a manifest: a leading
// byte-order mark dropped, "//" and "/* */" comments allowed. null when the
// file cannot be read, a discarded or non-object value when it does not
// parse: callers test is_object().
json ReadManifestJson(const std::filesystem::path& folder);

// One locale's "messages.json" read as the engine reads it: a leading
// byte-order mark dropped, comments allowed, no deeper than the JSON depth
// limit and no larger than kMaxMessagesBytes. null when the file cannot be
// read; a value that is not an object when it does not parse.
json ReadMessagesJson(const std::filesystem::path& file);

// What an extension's own files may weigh before the browser refuses to
// read them: no real manifest comes near a megabyte, and a locale's messages
// stay well below a few. A larger file is treated as unreadable, and an
// install that carries one is refused (ExtensionFilesWithinLimits).
inline constexpr uintmax_t kMaxManifestBytes = 1u << 20;
inline constexpr uintmax_t kMaxMessagesBytes = 4u << 20;
// The longest name and description kept, in characters, as the stores cut
// them: nothing longer reaches the records or the UI state.
inline constexpr size_t kMaxExtensionNameChars = 75;
inline constexpr size_t kMaxExtensionDescriptionChars = 132;

// `text` cut to at most `maxChars` UTF-8 characters (never inside one).
std::string CutToCharacters(const std::string& text, size_t maxChars);

// false when the folder's manifest, or any "_locales/<locale>/messages.json",
// is larger than its limit above.
bool ExtensionFilesWithinLimits(const std::filesystem::path& folder);

// The id the engine gives the extension it loads from `folder`: from the
// manifest's "key" when it has one, else from the folder's canonical path.
// "" when the manifest cannot be read.
std::string LoadedExtensionId(const std::filesystem::path& folder);

// Standard Base64 with every character outside the alphabet skipped ('=',
// blanks and line breaks included); leftover bits are dropped.
std::string DecodeBase64Key(const std::string& text);

}  // namespace quorl
