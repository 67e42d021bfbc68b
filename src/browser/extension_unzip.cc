#include "browser/extension_unzip.h"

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
// fails, it would take the archive's total past `budget` (bytes left; the
// sizes in the archive's directory are not trusted, the bytes read are
// counted), or its data does not match its checksum.
std::optional<std::string> ReadEntry(CefZipReader& reader, uint64_t& budget) {
  if (!reader.OpenFile("")) return std::nullopt;
  std::string data;
  std::vector<char> chunk(kChunkSize);
  while (true) {
    const int count = reader.ReadFile(chunk.data(), chunk.size());
    if (count < 0 || static_cast<uint64_t>(count) > budget) {
      reader.CloseFile();
      return std::nullopt;
    }
    if (count == 0) break;
    budget -= static_cast<uint64_t>(count);
    data.append(chunk.data(), static_cast<size_t>(count));
  }
  // A damaged download must not be unpacked as if it were whole.
  if (!reader.CloseFile()) return std::nullopt;
  return data;
}

}  // namespace

bool IsSafeZipEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find("..") != std::string::npos || name.find(':') != std::string::npos) return false;
  // Belt and braces: the joined path must still lie below the folder.
  const fs::path relative = fs::path(name).lexically_normal();
  return !relative.empty() && relative.is_relative() && *relative.begin() != "..";
}

bool UnzipToDir(const std::string& zip, const fs::path& folder, const UnzipLimits& limits) {
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData(zip.data(), zip.size());
  if (!stream) return false;
  CefRefPtr<CefZipReader> reader = CefZipReader::Create(stream);
  if (!reader || !reader->MoveToFirstFile()) return false;

  bool wrote_file = false;
  bool ok = true;
  size_t entries = 0;
  uint64_t budget = limits.maxTotalBytes;
  do {
    const std::string name = reader->GetFileName().ToString();
    if (++entries > limits.maxEntries || !IsSafeZipEntryName(name)) {
      ok = false;
      break;
    }
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(folder / name, ec);
      continue;
    }
    const fs::path target = folder / name;
    fs::create_directories(target.parent_path(), ec);
    const std::optional<std::string> data = ReadEntry(*reader, budget);
    if (!data || !WriteFileAtomic(target, *data)) {
      ok = false;
      break;
    }
    wrote_file = true;
  } while (reader->MoveToNextFile());
  reader->Close();
  return ok && wrote_file;
}

}  // namespace quorl
