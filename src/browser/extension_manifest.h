// Helpers of manifest reading that stand apart from the registry: the locale
// folders an extension's messages are looked up in, and the decoding of a
// manifest "key". The manifest readers themselves are ExtensionRegistry's
// static members (extension_registry.h). Pure functions except that the
// readers read files; any thread.
#pragma once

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

// Standard Base64 with every character outside the alphabet skipped ('=',
// blanks and line breaks included); leftover bits are dropped.
std::string DecodeBase64Key(const std::string& text);

}  // namespace quorl
