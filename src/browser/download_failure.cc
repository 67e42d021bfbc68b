/*
 * Turns an error code and two paths into one sentence. For "FILE_" codes the folder on disk is
 * examined first, because a file standing in its place explains more than the code does. Only when
 * that finds nothing does the code choose the words, and the place of the kept bytes is added
 * last, whichever text was chosen.
 */
#include "browser/download_failure.h"

namespace quorl {
namespace fs = std::filesystem;
namespace {

// The nearest existing folder level of `folder` that is not a folder: a
// Downloads folder (or one of its parents) that is a file. Empty when none.
fs::path FileInPlaceOfFolder(const fs::path& folder) {
  std::error_code ec;
  // Climbs from the deepest level, and the first one that exists decides. If "/data/dl" is a file,
  // "/data/dl/new" is not found, and the next step returns "/data/dl".
  for (fs::path level = folder; !level.empty(); level = level.parent_path()) {
    const fs::file_status status = fs::status(level, ec);
    if (fs::exists(status)) return fs::is_directory(status) ? fs::path() : level;
    // The root is its own parent, so without this the loop would not end there.
    if (level == level.parent_path()) break;
  }
  return {};
}

}  // namespace

std::string DownloadFailureText(const std::string& code, const fs::path& target, const fs::path& kept) {
  const fs::path folder = target.parent_path();
  const std::string where = folder.empty() ? std::string("the Downloads folder") : "\"" + folder.string() + "\"";
  std::string text;
  if (code.rfind("FILE_", 0) == 0) {
    if (const fs::path file = FileInPlaceOfFolder(folder); !file.empty()) {
      text = file == folder ? "The Downloads folder " + where + " is a file, not a folder: rename or remove that file"
                            : where + " cannot be made because \"" + file.string() + "\" is a file, not a folder";
    }
  }
  if (text.empty()) {
    if (code == "FILE_NO_SPACE") {
      text = "No space left on the disk of " + where + ": free some space and download it again";
    } else if (code == "FILE_ACCESS_DENIED") {
      text = "Permission denied: " + where + " cannot be written to";
    } else if (code == "FILE_NAME_TOO_LONG") {
      text = "The file name is too long for " + where;
    } else if (code == "NETWORK_FAILED") {
      text = "The connection to the server was lost before the file was complete";
    } else if (code.rfind("FILE_", 0) == 0) {
      text = "The file could not be written to " + where;
    } else {
      text = "The download stopped before the file was complete";
    }
  }
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined is simply not mentioned.
  if (!kept.empty() && kept != target && fs::is_regular_file(kept, ec)) {
    text += "; the downloaded file is kept at \"" + kept.string() + "\"";
  }
  return text;
}

}  // namespace quorl
