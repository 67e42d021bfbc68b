// Where the screenshot tool may write, and the write itself. An agent (or a
// page steering one) must not be able to overwrite an arbitrary file of the
// user with image bytes, so a "savePath" is confined to one folder under
// Downloads, and the file is written through folder handles opened without
// following links, into a temporary file that did not exist before: a link
// planted in the folder (for the file, its temporary name or a folder on
// the way) leads nowhere. Any thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "browser/mcp_tools.h"
#include "browser/text_util.h"
#include "platform/file_descriptor.h"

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

bool WriteScreenshotFile(const std::filesystem::path& downloads, const std::filesystem::path& target,
                         const std::string& bytes) {
  const std::filesystem::path base = (downloads / kScreenshotFolder).lexically_normal();
  const std::filesystem::path relative = target.lexically_normal().lexically_relative(base);
  if (downloads.empty() || relative.empty() || !relative.has_filename() || !IsInside(base, target.lexically_normal())) {
    return false;
  }
  // Downloads itself is the user's own choice, links and all; below it every
  // folder is entered (or made) without following a link.
  std::error_code ignored;
  std::filesystem::create_directories(downloads, ignored);
  platform::UniqueFd folder(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return false;
  std::filesystem::path steps = std::filesystem::path(kScreenshotFolder) / relative.parent_path();
  for (const auto& step : steps) {
    const std::string name = step.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return false;
    if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return false;
    folder.Reset(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return false;
  }
  const std::string name = relative.filename().string();
  const std::string temp = "." + name + "." + SecureRandomHex(8) + ".tmp";
  platform::UniqueFd file(
      ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return false;
  const bool written = platform::WriteAll(file.get(), bytes) && ::fsync(file.get()) == 0;
  const int closed = ::close(file.Release());
  // A rename replaces a link at the final name itself, never what it names.
  if (!written || closed != 0 || ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return false;
  }
  return true;
}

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
