/*
 * Rewrites an unpacked extension in place so that the shim scripts run ahead of its own code.
 * PatchExtensionForShim drives the work: it builds the two scripts, wraps the worker, edits the
 * background scripts, version and content scripts, and ends with the HTML pages. The manifest
 * helpers share one in-memory manifest and one `changed` flag, so manifest.json is written at most
 * once per run. state.json carries the extension's own worker and version to the next run, which
 * can then tell the earlier edits from the extension's own values.
 */
#include "browser/extension_shim.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "browser/extension_manifest.h"
#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kShimFolder[] = "ombrix-shim";
constexpr char kShimScriptTag[] = "<script src=\"/ombrix-shim/shim.js\"></script>";
// Any mention of this path marks a page as done, whatever quoting or attributes surround it.
constexpr char kShimPageMarker[] = "/ombrix-shim/shim.js";
constexpr char kWrapperName[] = "ombrix-sw.js";
constexpr char kBackgroundShim[] = "ombrix-shim/shim.js";
constexpr char kContentShim[] = "ombrix-shim/cs.js";

// Built once and never freed, so the reference stays valid until the process ends.
// PutShimFirstInContentScripts compares whole entries with it, so changing any field here makes
// the next run replace the entry in patched manifests.
const json& ShimContentScriptEntry() {
  static const json* entry = new json{
      {"all_frames", true},
      {"js", json::array({kContentShim})},
      {"match_about_blank", true},
      {"matches", json::array({"<all_urls>"})},
      {"run_at", "document_start"},
  };
  return *entry;
}

// A missing file gives an empty object; text that does not parse gives null.
json ReadShimState(const fs::path& extensionDir) {
  const std::string text = ReadFile(extensionDir / kShimFolder / "state.json").value_or("{}");
  std::optional<json> state = ParseJson(text);
  return state ? std::move(*state) : json(nullptr);
}

// The wrapper lies beside the worker and imports the shim first.
std::string WrapperText(const std::string& hash, const std::string& workerFile, bool module) {
  // The hash in the query changes the wrapper's text whenever the shim's text changes, although
  // its path stays the same.
  const std::string shimUrl = std::string("/") + kShimFolder + "/shim.js?v=" + hash;
  // importScripts throws in a module worker and a static import is a syntax error in a classic
  // one, so the form must follow the manifest's type.
  if (module) return "import \"" + shimUrl + "\";\nimport \"./" + workerFile + "\";\n";
  return "importScripts(\"" + shimUrl + "\", \"./" + workerFile + "\");\n";
}

// Wraps a Manifest V3 worker. `changed` is set when the manifest must name
// the wrapper; false only when writing the wrapper failed.
bool WrapServiceWorker(const fs::path& extensionDir, const std::string& hash, json& background,
                       const json& oldState, json& newState, bool& changed) {
  const std::string worker = StripLeadingSlashes(JsonGetString(background, "service_worker", ""));
  if (worker.empty() || !IsSafeRelativePath(worker)) return true;
  const size_t slash = worker.rfind('/');
  const std::string workerName = slash == std::string::npos ? worker : worker.substr(slash + 1);
  // When the manifest already names the wrapper, the real worker is known only from the old state;
  // using `worker` would make the wrapper import itself. A manifest with js/ombrix-sw.js and a
  // state with js/bg.js gives js/bg.js.
  const std::string own = workerName == kWrapperName ? JsonGetString(oldState, "service_worker", "") : worker;
  std::error_code ec;
  if (own.empty() || !IsSafeRelativePath(own) || !fs::exists(extensionDir / own, ec)) return true;

  // For js/bg.js the folder is "js/" and the name "bg.js", so the wrapper becomes js/ombrix-sw.js
  // and its "./bg.js" import resolves beside it.
  const size_t ownSlash = own.rfind('/');
  const std::string folder = ownSlash == std::string::npos ? "" : own.substr(0, ownSlash + 1);
  const std::string ownName = ownSlash == std::string::npos ? own : own.substr(ownSlash + 1);
  const std::string wrapper = folder + kWrapperName;
  const bool module = JsonGetString(background, "type", "") == "module";
  if (!WriteFileIfChanged(extensionDir / wrapper, WrapperText(hash, ownName, module))) return false;

  // Recorded even when the manifest already names the wrapper, because the state is rebuilt from
  // empty on each run and would otherwise lose the worker.
  newState["service_worker"] = own;
  if (worker != wrapper) {
    background["service_worker"] = wrapper;
    changed = true;
  }
  return true;
}

void PutShimFirstInBackgroundScripts(json& background, bool& changed) {
  auto scripts = background.find("scripts");
  if (scripts == background.end() || !scripts->is_array()) return;
  // A shim already in front leaves the array alone, so repeated runs do not stack copies.
  if (!scripts->empty() && scripts->front() == kBackgroundShim) return;
  scripts->insert(scripts->begin(), kBackgroundShim);
  changed = true;
}

// The extension's own version behind `manifestVersion`: the recorded one
// when the manifest still shows the version the last patch made of it,
// else the manifest's own, which is then new (a folder's refreshed copy or
// an update, e.g. "1.2" grown to "1.2.5"). A state from before the patched
// version was kept knows it only as the recorded version plus a component.
std::string OwnVersion(const json& state, const std::string& manifestVersion) {
  const std::string recorded = JsonGetString(state, "version", "");
  if (recorded.empty()) return manifestVersion;
  const std::string extended = JsonGetString(state, "extendedVersion", "");
  if (!extended.empty()) return manifestVersion == extended ? recorded : manifestVersion;
  // The added dot keeps a recorded 1.2 from matching 1.20, while 1.2.77 does match and gives 1.2.
  return manifestVersion.rfind(recorded + ".", 0) == 0 ? recorded : manifestVersion;
}

// Gives the version a fourth component that follows the shim, so the engine
// sees a new version (and drops its caches) whenever the shim changes.
void ExtendVersion(json& manifest, const std::string& hash, const json& oldState, json& newState, bool& changed) {
  // Starts from the extension's own version, otherwise each run would append another component to
  // the last result.
  const std::string version = OwnVersion(oldState, JsonGetString(manifest, "version", ""));
  if (version.empty() || std::count(version.begin(), version.end(), '.') > 2) return;
  // Gives 1 to 65000, within the 65535 Chromium allows for a component. Hash 0000ffff is 65535,
  // which leaves 535 and yields 536, so 1.2 becomes 1.2.536.
  const unsigned long suffix = std::strtoul(hash.c_str(), nullptr, 16) % 65000 + 1;
  newState["version"] = version;
  const std::string extended = version + "." + std::to_string(suffix);
  newState["extendedVersion"] = extended;
  if (manifest["version"] != extended) {
    manifest["version"] = extended;
    changed = true;
  }
}

void PutShimFirstInContentScripts(json& manifest, bool& changed) {
  json& scripts = manifest["content_scripts"];
  // A manifest without the key got a null value from the lookup above; it becomes an empty array
  // here.
  if (!scripts.is_array()) scripts = json::array();
  if (!scripts.empty() && scripts.front() == ShimContentScriptEntry()) return;
  json kept = json::array({ShimContentScriptEntry()});
  for (const json& entry : scripts) {
    const json& js = JsonGetArray(entry, "js");
    // Drops entries that name the shim, be it an older form or one no longer in front, so the new
    // entry does not join a duplicate. The others keep their order.
    if (entry.is_object() && std::find(js.begin(), js.end(), kContentShim) != js.end()) continue;
    kept.push_back(entry);
  }
  scripts = std::move(kept);
  changed = true;
}

bool IsPage(const fs::path& file) {
  const std::string extension = ToLowerAscii(file.extension().string());
  return extension == ".html" || extension == ".htm";
}

}  // namespace

std::string HashHex8(const std::string& data) {
  uint32_t hash = 0x811C9DC5u;
  // Read as unsigned: where char is signed, a byte above 0x7F would sign-extend and disturb the
  // upper bits of the hash.
  for (const unsigned char byte : data) {
    hash ^= byte;
    hash *= 0x01000193u;
  }
  char text[9];
  std::snprintf(text, sizeof(text), "%08" PRIx32, hash);
  return text;
}

bool WriteFileIfChanged(const fs::path& file, const std::string& content) {
  // A file that is missing or cannot be read gives no value and so goes on to the write.
  const std::optional<std::string> current = ReadFile(file);
  if (current && *current == content) return true;
  return WriteFileAtomic(file, content);
}

bool IsSafeRelativePath(const std::string& p) {
  // The check is on the text, not on path components, so a name such as a..b.js is refused too.
  if (p.empty() || p.find("..") != std::string::npos || p.find('\\') != std::string::npos) return false;
  if (p.front() == '/') return false;
  const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '/';
  return !drive;
}

std::string StripLeadingSlashes(std::string p) {
  const size_t first = p.find_first_not_of('/');
  return first == std::string::npos ? std::string() : p.substr(first);
}

std::string InjectShimScript(std::string html) {
  // Offsets found in `lower` are applied to `html`, so the lowering must keep each byte at its
  // position.
  const std::string lower = ToLowerAscii(html);
  for (const std::string_view tag : {"<head", "<html", "<!doctype"}) {
    size_t match = lower.find(tag);
    while (match != std::string::npos) {
      const size_t after = match + tag.size();
      // The tag name must end here. A header element also starts with the head tag's text, but the
      // next character is "e", so the search moves on.
      if (after == lower.size() || lower[after] == '>' || std::isspace(static_cast<unsigned char>(lower[after]))) {
        break;
      }
      match = lower.find(tag, match + 1);
    }
    if (match == std::string::npos) continue;
    const size_t close = html.find('>', match);
    if (close == std::string::npos) continue;
    html.insert(close + 1, kShimScriptTag);
    return html;
  }
  return kShimScriptTag + html;
}

bool InjectShimIntoPages(const fs::path& extensionDir) {
  // The pages are listed first, so the atomic rewrites do not disturb the walk.
  std::vector<fs::path> pages;
  std::error_code ec;
  fs::recursive_directory_iterator it(extensionDir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    // Kept apart from `ec`, which would end the walk if one entry's type check failed.
    std::error_code type_ec;
    if (it->is_directory(type_ec) && (name == kShimFolder || name == "_metadata")) {
      it.disable_recursion_pending();
      continue;
    }
    if (IsPage(path)) pages.push_back(path);
  }
  bool ok = true;
  for (const fs::path& page : pages) {
    const std::optional<std::string> text = ReadFile(page);
    if (!text || text->find(kShimPageMarker) != std::string::npos) continue;
    // A failed write is remembered but does not stop the loop, so the remaining pages still get
    // the shim.
    if (!WriteFileAtomic(page, InjectShimScript(*text))) ok = false;
  }
  return ok;
}

std::string ReadShimVersion(const fs::path& extensionDir, const std::string& manifestVersion) {
  return OwnVersion(ReadShimState(extensionDir), manifestVersion);
}

bool PatchExtensionForShim(const fs::path& extensionDir, const fs::path& shimSourceDir) {
  // Read as Chromium reads it (comments allowed); a rewrite below drops them.
  json manifest = ReadManifestJson(extensionDir);
  if (!manifest.is_object()) return false;

  const fs::path shimDir = extensionDir / kShimFolder;
  std::error_code ec;
  fs::create_directories(shimDir, ec);
  // Each side is written as the shared part followed by its own text, in
  // one function: the shared declarations stay that script's.
  const std::optional<std::string> shared = ReadFile(shimSourceDir / "listeners.js");
  if (!shared) return false;
  std::string hash;
  for (const std::string name : {"shim.js", "cs.js"}) {
    const std::optional<std::string> own = ReadFile(shimSourceDir / name);
    if (!own) return false;
    // The newline after the shared part keeps a line comment at its end from swallowing the start
    // of the script that follows.
    const std::string text = "(function () {\n" + *shared + "\n" + *own + "})();\n";
    if (!WriteFileIfChanged(shimDir / name, text)) return false;
    // Taken from the combined text, so a change in listeners.js also gives a new hash.
    if (name == "shim.js") hash = HashHex8(text);
  }

  // Must be read before state.json is rewritten below, as it may be the only record of the real
  // worker.
  const json oldState = ReadShimState(extensionDir);
  json newState = json::object();
  bool changed = false;
  auto background = manifest.find("background");
  // Without a background object the version is left alone and the state is written as an empty
  // object.
  if (background != manifest.end() && background->is_object()) {
    if (!WrapServiceWorker(extensionDir, hash, *background, oldState, newState, changed)) return false;
    PutShimFirstInBackgroundScripts(*background, changed);
    ExtendVersion(manifest, hash, oldState, newState, changed);
  }
  // Written ahead of the manifest: if the manifest named the wrapper with no state on disk, the
  // next run could not find the real worker.
  if (!WriteFileIfChanged(shimDir / "state.json", JsonDump(newState, 2))) return false;

  PutShimFirstInContentScripts(manifest, changed);
  if (changed && !WriteFileAtomic(extensionDir / "manifest.json", JsonDump(manifest, 2))) return false;
  return InjectShimIntoPages(extensionDir);
}

}  // namespace quorl
