/*
 * Mirrors an extension's source folder into a second folder, writing the files whose bytes differ
 * and then deleting what the source lacks. RefreshShadowCopy has ListSource collect the entries
 * first, so a missing or oversized source is refused before the shadow is touched. The relative
 * paths noted while copying are what the pruning checks against, with the browser's own additions
 * exempt, and the manifest key is set last.
 */
#include "browser/extension_shadow.h"

#include <set>
#include <system_error>
#include <vector>

#include "browser/extension_manifest.h"
#include "browser/extension_registry.h"
#include "browser/extension_shim.h"
#include "browser/file_util.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// What the browser adds to a copy: never taken for a file the source lost.
bool AddedByBrowser(const fs::path& relative) {
  // `relative` must not be empty, since its first component is dereferenced. The shim folder
  // counts only at the top of the tree, the wrapper at any depth: lib/ombrix-sw.js matches,
  // lib/ombrix-shim does not.
  const std::string first = relative.begin()->string();
  return first == "ombrix-shim" || relative.filename() == "ombrix-sw.js";
}

struct SourceEntry {
  fs::path relative;
  bool folder = false;
};

// Lists the source tree; false when it cannot be read or is past the limits.
bool ListSource(const fs::path& source, const UnzipLimits& limits, std::vector<SourceEntry>* entries,
                ShadowOutcome* refusal) {
  std::error_code ec;
  uint64_t total = 0;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec), end;
  if (ec) {
    *refusal = ShadowOutcome::kNoSource;
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *refusal = ShadowOutcome::kNoSource;
      return false;
    }
    std::error_code status_ec;
    // symlink_status describes the link itself instead of its target, which is what lets links be
    // recognised and left out.
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec || fs::is_symlink(status)) {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    const fs::path relative = it->path().lexically_relative(source);
    if (fs::is_directory(status)) {
      if (relative.filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      entries->push_back({relative, true});
    } else if (fs::is_regular_file(status)) {
      total += it->file_size(status_ec);
      entries->push_back({relative, false});
    }
    // Reaching a limit exactly is allowed: with maxEntries at 100, the 101st entry is refused.
    // Skipped links and .git folders do not count.
    if (entries->size() > limits.maxEntries || total > limits.maxTotalBytes) {
      *refusal = ShadowOutcome::kTooLarge;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ShadowKey(const fs::path& shadow) { return JsonGetString(ReadManifestJson(shadow), "key", ""); }

ShadowOutcome RefreshShadowCopy(const fs::path& source, const fs::path& shadow, const std::string& key,
                                const UnzipLimits& limits) {
  std::vector<SourceEntry> entries;
  ShadowOutcome refusal = ShadowOutcome::kOk;
  if (!ListSource(source, limits, &entries, &refusal)) return refusal;

  std::error_code ec;
  fs::create_directories(shadow, ec);
  std::set<fs::path> wanted;
  for (const SourceEntry& entry : entries) {
    // Noted before the read, so a file that cannot be read this time keeps its earlier copy
    // instead of being pruned as stale.
    wanted.insert(entry.relative);
    const fs::path target = shadow / entry.relative;
    if (entry.folder) {
      fs::create_directories(target, ec);
      continue;
    }
    const std::optional<std::string> data = ReadFile(source / entry.relative);
    if (!data) continue;  // gone meanwhile, or unreadable: the engine would not read it either
    fs::create_directories(target.parent_path(), ec);
    // A manifest or page the shim has patched differs from the source, so it goes back to the
    // source's text here and needs patching again afterwards.
    if (!WriteFileIfChanged(target, *data)) return ShadowOutcome::kWriteFailed;
  }

  // What the source no longer has goes, deepest first.
  std::vector<fs::path> stale;
  for (fs::recursive_directory_iterator it(shadow, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(shadow);
    if (AddedByBrowser(relative)) {
      std::error_code dir_ec;
      if (it->is_directory(dir_ec)) it.disable_recursion_pending();
      continue;
    }
    if (!wanted.count(relative)) stale.push_back(it->path());
  }
  // The walk lists a folder before its contents, so going backwards removes the contents first.
  // Deleting only after the walk keeps the iterator valid.
  for (auto it = stale.rbegin(); it != stale.rend(); ++it) fs::remove_all(*it, ec);

  // Comes after the copying, which has just replaced the shadow's manifest with the source's and
  // dropped any key set earlier. To keep the same id, a caller has to pass the same key at each
  // refresh.
  if (!key.empty() && JsonGetString(ReadManifestJson(source), "key", "").empty() &&
      !ExtensionRegistry::SetManifestKey(shadow, key)) {
    return ShadowOutcome::kWriteFailed;
  }
  return ShadowOutcome::kOk;
}

}  // namespace quorl
