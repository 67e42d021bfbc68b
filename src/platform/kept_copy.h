// Copies of a user's file that the program keeps aside (a store that did not
// parse, one that could not be read), each under a name of its own: the
// first is "<stem>.<kind>.json", later ones "<stem>.<kind>-2.json",
// "<stem>.<kind>-3.json" and so on. A name that exists is never written
// over, so a second bad start keeps the first start's copy as well. Any
// thread; pure file-system calls.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Writes `bytes` (0600, flushed to the disk) under the first free name in
// `folder` ("proxy", "corrupt": proxy.corrupt.json, proxy.corrupt-2.json...);
// that name, or an empty path when no copy could be written.
std::filesystem::path KeepCopyAside(const std::filesystem::path& folder, const std::string& stem,
                                    const std::string& kind, const std::string& bytes);

// Renames `path` (a file or a folder) to the first free name in its folder;
// that name, or an empty path when it could not be moved.
std::filesystem::path MoveAside(const std::filesystem::path& path, const std::string& stem, const std::string& kind);

}  // namespace platform
