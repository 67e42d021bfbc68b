// Fuzzes archive unpacking: whatever the archive holds, nothing is written
// outside the target folder (the folder around it stays empty but for it).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "browser/extension_unzip.h"

namespace {

const std::filesystem::path& Sandbox() {
  static const std::filesystem::path* sandbox = [] {
    char name[] = "/tmp/ombrix-unzip-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Sandbox(), ec);
    });
    return new std::filesystem::path(name);
  }();
  return *sandbox;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path target = Sandbox() / "inner" / "target";
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  quorl::UnzipToDir(std::string(reinterpret_cast<const char*>(data), size), target);
  for (const auto& entry : std::filesystem::directory_iterator(Sandbox() / "inner")) {
    if (entry.path() != target) std::abort();
  }
  for (const auto& entry : std::filesystem::directory_iterator(Sandbox())) {
    if (entry.path() != Sandbox() / "inner") std::abort();
  }
  std::filesystem::remove_all(target, ec);
  return 0;
}
