// Unpacking of an extension's ZIP archive (a ZIP file, or the archive inside
// a CRX package) into a staging folder. Every entry must stay inside that
// folder: a name that is empty, absolute, carries a drive or stream name
// (":"), or contains ".." anywhere fails the whole archive, as does an entry
// whose data does not match its checksum. An archive is also refused when it
// holds more entries, or unpacks to more bytes, than the limits allow: a
// small download must not fill the disk. Synchronous; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorl {

// What an extension archive may hold. The largest store extensions unpack
// to a few hundred megabytes in some thousands of files.
struct UnzipLimits {
  size_t maxEntries = 20000;                   // folders and files together
  uint64_t maxTotalBytes = 1024ull << 20;      // unpacked bytes of all files
};

// Writes every entry of the archive under `folder` (folders created, files
// written whole). true when at least one file was written and nothing
// failed; false for an archive that cannot be read, holds folders only, or
// has a refused or damaged entry, or goes past a limit. Entries written before a failure stay: the
// callers delete the whole staging folder.
bool UnzipToDir(const std::string& zip, const std::filesystem::path& folder, const UnzipLimits& limits = {});

// An entry name that stays inside the folder it is unpacked to.
bool IsSafeZipEntryName(const std::string& name);

}  // namespace quorl
