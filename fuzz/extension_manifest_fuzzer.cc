// Fuzzes manifest reading with localisation. The input is split at the first
// NUL byte into "manifest.json" and an English "messages.json" of one
// extension folder; reading it must not fail loudly, and a record it gives
// has a name and a version.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "browser/extension_registry.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path* folder = [] {
    char name[] = "/tmp/ombrix-manifest-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    std::filesystem::create_directories(std::filesystem::path(name) / "_locales" / "en");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return new std::filesystem::path(name);
  }();
  return *folder;
}

void Write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  Write(Folder() / "manifest.json", input.substr(0, split));
  Write(Folder() / "_locales" / "en" / "messages.json", split == std::string::npos ? "" : input.substr(split + 1));

  const auto record = quorl::ExtensionRegistry::ReadManifest(Folder(), {"pt-BR", "zh-Hant-HK"});
  if (record && (record->name.empty() || record->version.empty())) std::abort();
  quorl::ExtensionRegistry::LocalizeMessage(input.substr(0, split), Folder(), input.substr(0, 8), {"en"});
  if (const auto manifest = quorl::ParseJson(input.substr(0, split))) {
    quorl::ExtensionRegistry::PickIcon(quorl::JsonGetObject(*manifest, "icons"));
  }
  return 0;
}
