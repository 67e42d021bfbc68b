/*
 * Keeps a small JSON note in the profile for each partial download's visible name, so that a later
 * run can remove names left behind. RememberPartialName records what the name was,
 * ForgetPartialName drops the note, and RemoveDownloadLeftovers goes through the remaining notes
 * and then the staging folder. A noted name is deleted only if it still matches its note.
 */
#include "engine/download_leftovers.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "engine/cef_log.h"

namespace cef_engine {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

fs::path NoteOf(const std::string& profile_dir, const std::string& guid) {
  return fs::path(profile_dir) / kPartialNamesFolder / guid;
}

// Chromium's guids: 36 characters of hex digits and dashes. Only such files
// of the staging folder are Chromium's; a finished file kept there under
// its own name may end in ".crdownload" too.
bool IsGuid(const std::string& text) {
  // 32 hex digits and 4 dashes make 36; where the dashes stand is not checked.
  if (text.size() != 36) return false;
  for (unsigned char c : text) {
    if (c != '-' && !std::isxdigit(c)) return false;
  }
  return true;
}

// True when `link` is still the name noted: the same file, or a symbolic
// link to the same place.
bool StillOurs(const fs::path& link, const json& note) {
  // lstat looks at the name itself, not at what a symbolic link points to. A regular file must
  // have the noted device and inode, so a different file since saved under that name is left
  // alone.
  struct stat seen = {};
  if (::lstat(link.c_str(), &seen) != 0) return false;
  if (note.contains("target")) {
    std::error_code ec;
    return S_ISLNK(seen.st_mode) && fs::read_symlink(link, ec).string() == note.value("target", "") && !ec;
  }
  return S_ISREG(seen.st_mode) && static_cast<uint64_t>(seen.st_dev) == note.value("dev", uint64_t{0}) &&
         static_cast<uint64_t>(seen.st_ino) == note.value("ino", uint64_t{0});
}

// Gives null for a file that cannot be read, is not a JSON object or has no link; parsing does not
// throw.
json ReadNote(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json note = json::parse(text, nullptr, false);
  return note.is_object() && note.value("link", "") != "" ? note : json();
}

}  // namespace

// The name must already exist, since its note is made from what lstat finds there. A second note
// for the same guid overwrites the first.
bool RememberPartialName(const std::string& profile_dir, const std::string& guid, const fs::path& link) {
  struct stat seen = {};
  if (profile_dir.empty() || ::lstat(link.c_str(), &seen) != 0) return false;
  json note = {{"link", link.string()}};
  std::error_code ec;
  if (S_ISLNK(seen.st_mode)) {
    note["target"] = fs::read_symlink(link, ec).string();
  } else {
    note["dev"] = static_cast<uint64_t>(seen.st_dev);
    note["ino"] = static_cast<uint64_t>(seen.st_ino);
  }
  const fs::path file = NoteOf(profile_dir, guid);
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << note.dump();
  // Closed before the test, so a write that fails only on flushing is noticed too.
  out.close();
  if (!out) LOG(WARNING) << "cannot note the partial download " << link << " in " << file;
  return static_cast<bool>(out);
}

void ForgetPartialName(const std::string& profile_dir, const std::string& guid, bool remove_link) {
  if (profile_dir.empty()) return;
  const fs::path file = NoteOf(profile_dir, guid);
  std::error_code ec;
  if (remove_link) {
    const json note = ReadNote(file);
    if (!note.is_null() && StillOurs(note.value("link", ""), note)) fs::remove(note.value("link", ""), ec);
  }
  // The note goes even when the name was kept because it no longer matched.
  fs::remove(file, ec);
}

int RemoveDownloadLeftovers(const std::string& profile_dir) {
  if (profile_dir.empty()) return 0;
  int removed = 0;
  std::error_code ec;
  // A missing folder sets ec and gives an empty loop.
  for (const auto& entry : fs::directory_iterator(fs::path(profile_dir) / kPartialNamesFolder, ec)) {
    const json note = ReadNote(entry.path());
    const fs::path link = note.is_null() ? fs::path() : fs::path(note.value("link", ""));
    std::error_code remove_ec;
    if (!link.empty() && StillOurs(link, note) && fs::remove(link, remove_ec)) {
      LOG(INFO) << "removed the partial download " << link << " an earlier run left";
      ++removed;
    }
    // Removed whatever became of the name, so each note is tried once.
    fs::remove(entry.path(), remove_ec);
  }
  ec.clear();
  for (const auto& entry : fs::directory_iterator(fs::path(profile_dir) / kEngineDownloadsFolder, ec)) {
    const fs::path name = entry.path().filename();
    // "report.pdf.crdownload" has the stem "report.pdf", 10 characters and no guid, so it stays.
    if (name.extension() != ".crdownload" || !IsGuid(name.stem().string())) continue;
    std::error_code remove_ec;
    // A download with both a noted name and a staged file adds two to the count.
    if (fs::remove(entry.path(), remove_ec)) ++removed;
  }
  return removed;
}

}  // namespace cef_engine
