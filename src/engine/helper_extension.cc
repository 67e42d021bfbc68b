/*
 * Writes a small unpacked extension into a profile folder and computes the id that belongs to that
 * folder. The id comes from the folder's canonical path alone, so it changes when the profile
 * moves, and the folder must exist before the id is asked for.
 */
#include "engine/helper_extension.h"

#include <filesystem>
#include <fstream>

#include <openssl/sha.h>

namespace cef_engine {
namespace {

constexpr char kManifest[] = R"({
  "manifest_version": 3,
  "name": "Engine helper",
  "version": "1.0",
  "description": "Applies the browser's per-profile settings.",
  "permissions": ["proxy", "privacy", "browsingData"],
  "background": {"service_worker": "engine_helper_worker.js"}
}
)";

// The engine evaluates its own scripts in this worker; the file only marks it
// alive.
constexpr char kWorker[] = "self.engineHelperReady = true;\n";

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  // A failed open leaves the stream in a failed state, so the one test at the end covers it too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

std::string WriteHelperExtension(const std::string& profile_dir) {
  const std::filesystem::path dir = std::filesystem::path(profile_dir) / "EngineHelper";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "";
  if (!WriteText(dir / "manifest.json", kManifest) || !WriteText(dir / kHelperWorkerFile, kWorker)) return "";
  return dir.string();
}

std::string HelperExtensionId(const std::string& helper_dir) {
  std::error_code ec;
  const std::string path = std::filesystem::canonical(helper_dir, ec).string();
  if (ec || path.empty()) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest);
  std::string id;
  // Only the first 16 bytes of the digest count, each giving two letters, high half first: 0x3F
  // becomes "dp".
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  return id;
}

}  // namespace cef_engine
