// Where the screenshot tool may write. An agent (or a page steering one)
// must not be able to overwrite an arbitrary file of the user with image
// bytes, so a "savePath" is confined to one folder under Downloads. Pure
// function over the file system; any thread.
#include <system_error>

#include "browser/mcp_tools.h"

namespace quorl {
namespace {

constexpr char kScreenshotFolder[] = "Ombrix Screenshots";

// true when `path` is `base` itself or lies below it (both normalised).
bool IsInside(const std::filesystem::path& base, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_relative(base);
  if (relative.empty()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> ConfineScreenshotPath(const std::filesystem::path& downloads,
                                                           const std::string& savePath) {
  if (downloads.empty() || savePath.empty() || savePath.find('\0') != std::string::npos) return std::nullopt;
  const std::filesystem::path base = (downloads / kScreenshotFolder).lexically_normal();
  const std::filesystem::path given(savePath);
  const std::filesystem::path target = (given.is_absolute() ? given : base / given).lexically_normal();
  if (!target.has_filename() || !IsInside(base, target) || target == base) return std::nullopt;
  // Links inside the folder must not lead out of it: compare the real
  // places of the deepest existing folders.
  std::error_code error;
  const std::filesystem::path realBase = std::filesystem::weakly_canonical(base, error);
  if (error) return std::nullopt;
  const std::filesystem::path realParent = std::filesystem::weakly_canonical(target.parent_path(), error);
  if (error || !(realParent == realBase || IsInside(realBase, realParent))) return std::nullopt;
  if (std::filesystem::is_directory(target, error)) return std::nullopt;
  return target;
}

}  // namespace quorl
