// Whole-file reading and atomic writing. Every file the program keeps goes
// through WriteFileAtomic (platform/atomic_file.h): "<target>.tmp", flushed,
// renamed over the target, so a reader (or the next start after a crash) sees
// the whole old or the whole new content. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/atomic_file.h"

namespace quorl {

using platform::FileAccess;
using platform::WriteFileAtomic;

// The whole content, or no value when the file cannot be opened.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace quorl
