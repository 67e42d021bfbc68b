// Why a download failed, said so that its user can act on it: the engine
// gives only a code ("FILE_FAILED", "FILE_NO_SPACE", ...), and the most
// common cause of a file error, a Downloads folder that is a file, has no
// code of its own. The words name the folder, and where the downloaded
// bytes were kept when they could not be moved there.
//
// Reads the file system (one stat per folder level); any thread.
#pragma once

#include <filesystem>
#include <string>

namespace quorl {

// `code` is the record's error code, `target` the path the file was meant
// for, `kept` the path the engine reported last (where the bytes are kept
// when that differs from `target` and exists).
std::string DownloadFailureText(const std::string& code, const std::filesystem::path& target,
                                const std::filesystem::path& kept);

}  // namespace quorl
