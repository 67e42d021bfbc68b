// Temporary profiles (the folders of contexts without a cache path) that
// outlive the program that made them: a program killed before its shutdown
// leaves its "ombrix-engine-*" folders in the temporary directory. Each folder
// names its owner (pid and start time) in a file; at start the engine removes
// the folders whose owner is gone, with the partial download names they
// noted (download_leftovers.h). Any thread; file system only.
#pragma once

#include <string>

namespace cef_engine {

inline constexpr char kTemporaryProfilePrefix[] = "ombrix-engine-";
inline constexpr char kTemporaryProfileOwnerFile[] = "ombrix-owner";

// Records this process as the owner of `profile_dir`. False when it cannot.
bool MarkTemporaryProfileOwner(const std::string& profile_dir);
// Removes the temporary profiles under `temp_root` whose owner is gone, and
// unmarked ones (left by builds before the mark) that are an hour old and
// whose Chromium is gone. Returns how many were removed.
int SweepStaleTemporaryProfiles(const std::string& temp_root);

}  // namespace cef_engine
