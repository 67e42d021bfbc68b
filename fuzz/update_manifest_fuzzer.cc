// Feeds arbitrary bytes, read as JSON, to the update manifest reader and
// checks what every accepted manifest promises: bounded, folder-safe version,
// allowed URLs, bounded notes, and a JSON form that reads back the same. The
// raw bytes also go through the digest reader and the installer-name rule.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/json_util.h"
#include "browser/update_manager.h"
#include "browser/update_manifest.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const quorl::json value = quorl::ParseJson(text).value_or(quorl::json());
  const std::optional<quorl::UpdateManifest> manifest = quorl::ParseUpdateManifest(value);
  quorl::ExtractSha256Hex(text);
  // Whatever URL arrives, the installer's name stays one plain entry of its
  // version folder.
  const std::string name = quorl::UpdateManager::FileNameFromUrl(text);
  Require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
  Require(name != "." && name != ".." && name != "staged.txt" && name != "staged.sha256");
  if (!manifest) return 0;
  Require(manifest->version.size() <= quorl::kMaxManifestVersionBytes);
  Require(manifest->version.find_first_of("/\\") == std::string::npos);
  Require(quorl::CompareVersions(manifest->version, "not a version") == 1);
  Require(quorl::IsAllowedUpdateUrl(manifest->page));
  Require(manifest->downloadUrl.empty() == manifest->sha256Url.empty());
  Require(manifest->downloadUrl.empty() || quorl::IsAllowedUpdateUrl(manifest->downloadUrl));
  Require(manifest->notes.size() <= quorl::kMaxNoteKeys);
  for (const auto& [key, lines] : manifest->notes) {
    Require(key.size() <= quorl::kMaxNoteKeyBytes);
    Require(lines.size() <= quorl::kMaxNoteLines);
    for (const std::string& line : lines) Require(line.size() <= quorl::kMaxNoteLineBytes);
  }
  const quorl::json written = quorl::UpdateManifestJson(*manifest, true);
  // What we store must serialise (valid UTF-8) and read back unchanged.
  const std::string dumped = written.dump();
  const std::optional<quorl::UpdateManifest> again = quorl::ParseUpdateManifest(quorl::ParseJson(dumped).value_or(quorl::json()));
  Require(again.has_value());
  Require(quorl::UpdateManifestJson(*again, true) == written);
  return 0;
}
