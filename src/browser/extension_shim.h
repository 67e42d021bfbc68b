// The compatibility shim in installed extensions. The browser keeps two
// scripts in its UI folder ("extension-shim/shim.js" for the extension's own
// pages and worker, "extension-shim/cs.js" as a content script) and the part
// both share ("extension-shim/listeners.js"); at every start, before the
// engine loads any extension, each extension copied into the registry root
// gets them: each side is written into its "ombrix-shim" folder as the shared
// part followed by its own text in one function, its manifest names them first, a Manifest V3 service worker is
// wrapped so the shim is imported before it, and its HTML pages load the shim
// first. "ombrix-shim/state.json" remembers what the manifest no longer shows
// (the extension's own worker and version). Every file is written only when
// its text changes, so a second run with the same shim writes nothing.
//
// Free functions, synchronous, on the thread that starts the browser process
// (before any browser exists). Failures are false results, never exceptions.
#pragma once

#include <filesystem>
#include <string>

namespace quorl {

// The host the shim sends its bridge calls to; the same text stands in
// shim.js, and the bridge's handler is registered for it.
inline constexpr char kExtensionBridgeHost[] = "ombrix-bridge.invalid";

// Patches one extension folder (the steps above) with the shim scripts from
// `shimSourceDir`. false at the first failed step (later steps are skipped),
// or when a page could not be written; nothing is written when the manifest
// is missing or not a JSON object.
bool PatchExtensionForShim(const std::filesystem::path& extensionDir, const std::filesystem::path& shimSourceDir);

// Adds the shim script tag to every ".htm"/".html" page of the folder tree
// that does not mention the shim yet; folders named "ombrix-shim" and
// "_metadata" are not entered, nor linked folders. false when a write failed.
bool InjectShimIntoPages(const std::filesystem::path& extensionDir);

// The page with `<script src="/ombrix-shim/shim.js"></script>` right after the
// opening head tag, else after the html tag, else after the doctype, else at
// the very start. Always inserts it exactly once.
std::string InjectShimScript(std::string html);

// The version to show for an extension: the version the shim state recorded
// when `manifestVersion` is that version with the shim's fourth component
// added; otherwise `manifestVersion` itself.
std::string ReadShimVersion(const std::filesystem::path& extensionDir, const std::string& manifestVersion);

// 32-bit FNV-1a of the bytes as 8 lower-case hex digits.
std::string HashHex8(const std::string& data);

// true without writing when the file already holds exactly `content`;
// otherwise the result of writing it atomically.
bool WriteFileIfChanged(const std::filesystem::path& file, const std::string& content);

// A path that stays inside the folder it is joined to: not empty, no "..",
// no backslash, not absolute (a leading "/", or a drive or network form).
bool IsSafeRelativePath(const std::string& p);

std::string StripLeadingSlashes(std::string p);

}  // namespace quorl
