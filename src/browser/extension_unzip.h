// Unpacking of an extension's ZIP archive (a ZIP file, or the archive inside
// a CRX package) into a staging folder. Every entry must stay inside that
// folder: a name that is empty, absolute, carries a drive or stream name
// (":"), or contains ".." anywhere fails the whole archive, as does an entry
// whose data does not match its checksum. Synchronous; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace quorl {

// Writes every entry of the archive under `folder` (folders created, files
// written whole). true when at least one file was written and nothing
// failed; false for an archive that cannot be read, holds folders only, or
// has a refused or damaged entry. Entries written before a failure stay: the
// callers delete the whole staging folder.
bool UnzipToDir(const std::string& zip, const std::filesystem::path& folder);

// An entry name that stays inside the folder it is unpacked to.
bool IsSafeZipEntryName(const std::string& name);

}  // namespace quorl
