/*
 * Reads a whole file as raw bytes, refusing a directory before opening the stream; an empty file
 * gives an empty string, not nullopt.
 */
#include "browser/file_util.h"

#include <fstream>
#include <iterator>

namespace quorl {

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content;
}

}  // namespace quorl
