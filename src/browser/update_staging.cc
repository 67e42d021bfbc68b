/*
 * Records a verified installer in its folder and checks that record later. ReadStagedInstaller
 * finds the installer through the record without hashing it, while VerifyStagedInstaller matches
 * the path and then hashes the file. Paths are compared in lexically normal form, which does not
 * touch the disk.
 */
#include "browser/update_staging.h"

#include "browser/file_util.h"
#include "browser/update_manifest.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadRecordedDigest(const fs::path& folder) {
  const std::optional<std::string> text = ReadFile(folder / kStagedDigestFileName);
  if (!text) return std::nullopt;
  const std::string digest = ExtractSha256Hex(*text);
  if (digest.empty()) return std::nullopt;
  return digest;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow a link, so a link to a regular file is refused. A missing file
  // gives false, not an exception.
  return fs::is_regular_file(fs::symlink_status(path, error));
}

}  // namespace

bool WriteStagedInstaller(const fs::path& folder, const fs::path& installer, const std::string& sha256Hex) {
  return WriteFileAtomic(folder / kStagedDigestFileName, sha256Hex) &&
         WriteFileAtomic(folder / kStagedFileName, installer.string());
}

std::optional<fs::path> ReadStagedInstaller(const fs::path& folder, const fs::path& expected) {
  const std::optional<std::string> text = ReadFile(folder / kStagedFileName);
  if (!text || text->empty()) return std::nullopt;
  const fs::path named(*text);
  if (named.lexically_normal() != expected.lexically_normal() ||
      named.parent_path().lexically_normal() != folder.lexically_normal()) {
    return std::nullopt;
  }
  if (!IsRegularFile(named) || !ReadRecordedDigest(folder)) return std::nullopt;
  return named;
}

fs::path CheckInstallerPresent(const fs::path& installer, std::string& error) {
  std::error_code status_error;
  const fs::file_status status = fs::status(installer, status_error);
  // Follows links and accepts any kind of file; this tests presence only.
  if (!status_error && fs::exists(status)) return installer;
  error = "update.errInstall";
  return fs::path();
}

bool VerifyStagedInstaller(const fs::path& installer) {
  if (installer.empty() || !IsRegularFile(installer)) return false;
  const fs::path folder = installer.parent_path();
  const std::optional<std::string> named = ReadFile(folder / kStagedFileName);
  if (!named || fs::path(*named).lexically_normal() != installer.lexically_normal()) return false;
  const std::optional<std::string> digest = ReadRecordedDigest(folder);
  // FileSha256Hex gives "" on failure, which cannot match, since ReadRecordedDigest returns no
  // empty digest.
  return digest && FileSha256Hex(installer) == *digest;
}

}  // namespace quorl
