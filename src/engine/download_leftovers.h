// What an unfinished download leaves on disk, and its removal. Chromium
// writes each download into the profile's staging folder as
// "<guid>.crdownload"; the download tracker gives that file a second name,
// "<path>.crdownload", in the folder the user's file goes to. A download the
// engine ends unfinished (the user quits, its process ends) and a program
// that was killed leave both names behind: the engine removes them, the
// first on the spot, the second at the next start of that profile's
// process. So that a start finds the second names wherever they are, each
// one is written down in the profile (the partial-names folder) while it
// exists, with what makes it ours: the file it names (device and inode)
// or, for a symbolic link, where it points. A name that has since become
// another file is never removed. File system only; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace cef_engine {

// The folder Chromium writes downloads into, under a profile folder.
inline constexpr char kEngineDownloadsFolder[] = "EngineDownloads";
// The notes of the partial names made for running downloads.
inline constexpr char kPartialNamesFolder[] = "EnginePartialNames";

// Notes `link`, just made for the download `guid` of the profile, as ours.
// False when the note cannot be written (the link then outlives a crash).
bool RememberPartialName(const std::string& profile_dir, const std::string& guid, const std::filesystem::path& link);
// Removes the note of `guid`, and with `remove_link` the partial name it
// notes when that is still ours.
void ForgetPartialName(const std::string& profile_dir, const std::string& guid, bool remove_link);
// Before the profile's process starts: removes every partial name noted
// (when still ours) and Chromium's own partial files in the staging folder.
// A file Chromium finished ("<guid>", no suffix) is never touched. Returns
// how many files were removed.
int RemoveDownloadLeftovers(const std::string& profile_dir);

}  // namespace cef_engine
