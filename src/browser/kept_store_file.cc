/*
 * Reads a store's file and sorts the outcome into missing, taken, kept aside or left in place. The
 * store's callback judges the text; only a refused or unreadable file reaches the keeping step,
 * and the path that step returns decides the final state. The second function repeats the keeping
 * step for a file that was left in place.
 */
#include "browser/kept_store_file.h"

#include <optional>
#include <system_error>

#include "browser/file_util.h"
#include "engine/cef_log.h"
#include "platform/kept_copy.h"

namespace quorl {

StoreFileRead ReadStoreFile(const std::filesystem::path& path, const std::function<bool(const std::string&)>& takes,
                            const std::string& meanwhile, KeepUntaken keep, const std::string& whileLeft) {
  StoreFileRead read;
  const std::string stem = path.stem().string();
  std::optional<std::string> text = ReadFile(path);
  if (!text) {
    std::error_code error;
    // Only a definite "not there" counts as missing. When the check itself fails, the file may
    // exist, so it is handled as unreadable.
    if (!std::filesystem::exists(path, error) && !error) return read;  // a first start
    read.unreadable = true;
    read.keptAs = platform::MoveAside(path, stem, "unreadable");
  } else if (takes(*text)) {
    read.state = StoreFileRead::State::kRead;
    read.text = std::move(*text);
    return read;
  } else if (keep == KeepUntaken::kMove) {
    read.keptAs = platform::MoveAside(path, stem, "corrupt");
  } else {
    // Writes the bytes already in memory, so the copy is exactly what `takes` refused, even if the
    // file changed since.
    read.keptAs = platform::KeepCopyAside(path.parent_path(), stem, "corrupt", *text);
  }
  const char* problem = read.unreadable ? " cannot be read" : " is corrupt";
  // An empty path is how both keeping calls report failure.
  if (read.keptAs.empty()) {
    read.state = StoreFileRead::State::kLeftInPlace;
    LOG(ERROR) << path.string() << problem << " and could not be kept aside; " << whileLeft;
  } else {
    read.state = StoreFileRead::State::kKeptAside;
    LOG(ERROR) << path.string() << problem << "; kept as " << read.keptAs.string() << ", " << meanwhile;
  }
  return read;
}

bool KeepStoreFileAside(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)) && !error) return true;
  std::optional<std::string> text = ReadFile(path);
  // The content is not offered to the store again: whatever can be read now is copied as corrupt.
  const std::filesystem::path kept = text ? platform::KeepCopyAside(path.parent_path(), stem, "corrupt", *text)
                                          : platform::MoveAside(path, stem, "unreadable");
  if (kept.empty()) return false;
  LOG(ERROR) << path.string() << " is kept as " << kept.string() << " now; saving it again";
  return true;
}

}  // namespace quorl
