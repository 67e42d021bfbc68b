#include "engine/helper_extension.h"

#include <filesystem>
#include <fstream>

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

}  // namespace cef_engine
