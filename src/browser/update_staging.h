// The staged record of a verified installer, kept in its version folder:
// "staged.txt" holds the installer's full path (UTF-8, no line end) and
// "staged.sha256" the digest it was verified against, so the file can be
// checked again right before it is run.
//
// Pure file operations, any thread; failures are values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorl {

inline constexpr char kStagedFileName[] = "staged.txt";
inline constexpr char kStagedDigestFileName[] = "staged.sha256";

// Writes the digest, then staged.txt, both atomically: a folder with
// staged.txt always has its digest. false when either write fails.
bool WriteStagedInstaller(const std::filesystem::path& folder, const std::filesystem::path& installer,
                          const std::string& sha256Hex);

// The installer named by the folder's staged.txt, taken only when it is
// exactly `expected`, lies directly in `folder`, a regular file exists there and the digest file holds a
// digest; no value otherwise. The file is not hashed (that is done at launch).
std::optional<std::filesystem::path> ReadStagedInstaller(const std::filesystem::path& folder,
                                                         const std::filesystem::path& expected);

// `installer` when its status can be read; otherwise an empty path with
// `error` set to "update.errInstall". Runs on the file thread that verifies.
std::filesystem::path CheckInstallerPresent(const std::filesystem::path& installer, std::string& error);

// true when `installer` is a regular file (not a link), its folder's staged
// record names it, and its SHA-256 equals the recorded digest. Reads the
// whole file: call it off the UI thread or after the loop has ended.
bool VerifyStagedInstaller(const std::filesystem::path& installer);

}  // namespace quorl
