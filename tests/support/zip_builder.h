// Writes ZIP archives for tests with minizip's own writer, so entry names can
// be anything an attacker might put in an archive.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct ZipEntry {
  std::string name;     // "dir/" for a folder entry
  std::string content;
  bool deflate = true;  // false stores the bytes as they are
};

// The archive's bytes; `scratch` is a file path the writer may use.
std::string MakeZip(const std::filesystem::path& scratch, const std::vector<ZipEntry>& entries);

}  // namespace test_support
