// Unpacking of an extension's ZIP archive (a ZIP file, or the archive inside
// a CRX package) into a staging folder. Every entry must stay inside that
// folder: a name that is empty, absolute, carries a drive or stream name
// (":"), or contains ".." anywhere fails the whole archive, as does an entry
// whose data does not match its checksum.
//
// An archive is also refused when it holds more entries, or would unpack to
// more bytes, than the limits allow, or promises more than `maxRatio` times
// its own size: a small download must neither fill the disk nor the memory.
// The sizes the archive declares are checked before anything is written, so
// a bomb is refused at once; while unpacking, an entry that delivers more
// than it declared is refused too, so the declared sizes bind.
// Synchronous and slow for big archives: run it off the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorl {

// What an extension archive may hold. The largest store extensions unpack
// to a few hundred megabytes in some thousands of files, compressed a few
// times at most (their images and fonts hardly compress at all).
struct UnzipLimits {
  size_t maxEntries = 20000;               // folders and files together
  uint64_t maxTotalBytes = 1024ull << 20;  // unpacked bytes of all files
  uint64_t maxRatio = 100;                 // unpacked bytes per archive byte
};

enum class UnzipOutcome {
  kOk,
  kNotAnArchive,  // no ZIP directory, or no entry at all
  kUnsafeEntry,   // an entry name that would leave the folder
  kTooLarge,      // past a limit
  kDamaged,       // an entry that cannot be read, or fails its checksum
  kNoFiles,       // folders only
  kWriteFailed,   // a file could not be written
};

// Writes every entry of the archive under `folder` (folders created, files
// written whole). Entries written before a failure stay: the callers delete
// the whole staging folder.
UnzipOutcome UnzipArchive(const std::string& zip, const std::filesystem::path& folder,
                          const UnzipLimits& limits = {});

// UnzipArchive(...) == UnzipOutcome::kOk.
bool UnzipToDir(const std::string& zip, const std::filesystem::path& folder, const UnzipLimits& limits = {});

// An entry name that stays inside the folder it is unpacked to.
bool IsSafeZipEntryName(const std::string& name);

}  // namespace quorl
