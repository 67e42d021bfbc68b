#include "browser/extension_unzip.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "browser/file_util.h"
#include "engine/cef_stream.h"
#include "engine/cef_zip_reader.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkSize = 65536;

// Reads the current entry whole; no value when it cannot be opened, a read
// fails, it delivers more than the `declared` bytes it promised, or its data
// does not match its checksum.
std::optional<std::string> ReadEntry(CefZipReader& reader, uint64_t declared) {
  if (!reader.OpenFile("")) return std::nullopt;
  std::string data;
  data.reserve(static_cast<size_t>(std::min<uint64_t>(declared, 16u << 20)));
  std::vector<char> chunk(kChunkSize);
  while (true) {
    const int count = reader.ReadFile(chunk.data(), chunk.size());
    if (count < 0 || data.size() + static_cast<uint64_t>(count) > declared) {
      reader.CloseFile();
      return std::nullopt;
    }
    if (count == 0) break;
    data.append(chunk.data(), static_cast<size_t>(count));
  }
  // A damaged download must not be unpacked as if it were whole.
  if (!reader.CloseFile()) return std::nullopt;
  return data;
}

// The whole directory against the limits, before anything is written.
UnzipOutcome CheckDirectory(CefZipReader& reader, size_t archiveBytes, const UnzipLimits& limits) {
  size_t entries = 0;
  uint64_t total = 0;
  do {
    if (!IsSafeZipEntryName(reader.GetFileName().ToString())) return UnzipOutcome::kUnsafeEntry;
    const int64_t size = reader.GetFileSize();
    if (size < 0) return UnzipOutcome::kDamaged;
    total += static_cast<uint64_t>(size);
    if (++entries > limits.maxEntries || total > limits.maxTotalBytes) return UnzipOutcome::kTooLarge;
  } while (reader.MoveToNextFile());
  // A few kilobytes may unpack to anything small; beyond that the ratio
  // tells a bomb from an archive.
  if (total > (1u << 20) && total / std::max<size_t>(archiveBytes, 1) > limits.maxRatio) {
    return UnzipOutcome::kTooLarge;
  }
  return UnzipOutcome::kOk;
}

}  // namespace

bool IsSafeZipEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find("..") != std::string::npos || name.find(':') != std::string::npos) return false;
  // Belt and braces: the joined path must still lie below the folder.
  const fs::path relative = fs::path(name).lexically_normal();
  return !relative.empty() && relative.is_relative() && *relative.begin() != "..";
}

UnzipOutcome UnzipArchive(const std::string& zip, const fs::path& folder, const UnzipLimits& limits) {
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData(zip.data(), zip.size());
  if (!stream) return UnzipOutcome::kNotAnArchive;
  CefRefPtr<CefZipReader> reader = CefZipReader::Create(stream);
  if (!reader || !reader->MoveToFirstFile()) return UnzipOutcome::kNotAnArchive;
  if (const UnzipOutcome checked = CheckDirectory(*reader, zip.size(), limits); checked != UnzipOutcome::kOk) {
    reader->Close();
    return checked;
  }
  if (!reader->MoveToFirstFile()) return UnzipOutcome::kNotAnArchive;

  bool wrote_file = false;
  UnzipOutcome outcome = UnzipOutcome::kOk;
  do {
    const std::string name = reader->GetFileName().ToString();
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(folder / name, ec);
      continue;
    }
    const fs::path target = folder / name;
    fs::create_directories(target.parent_path(), ec);
    const std::optional<std::string> data = ReadEntry(*reader, static_cast<uint64_t>(reader->GetFileSize()));
    if (!data) {
      outcome = UnzipOutcome::kDamaged;
      break;
    }
    if (!WriteFileAtomic(target, *data)) {
      outcome = UnzipOutcome::kWriteFailed;
      break;
    }
    wrote_file = true;
  } while (reader->MoveToNextFile());
  reader->Close();
  if (outcome == UnzipOutcome::kOk && !wrote_file) return UnzipOutcome::kNoFiles;
  return outcome;
}

bool UnzipToDir(const std::string& zip, const fs::path& folder, const UnzipLimits& limits) {
  return UnzipArchive(zip, folder, limits) == UnzipOutcome::kOk;
}

}  // namespace quorl
