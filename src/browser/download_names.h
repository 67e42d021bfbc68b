// Where a download is saved and whether opening it needs the user's word.
//
// A server or page chooses the suggested name (Content-Disposition, the
// download attribute), so it is made safe before it becomes part of a path:
// no separators, no "..", no control characters, no leading dots, dashes or
// blanks. A name already taken on disk, as a partial ".crdownload" file, or
// by another download still in flight gets " (n)" before its extension.
//
// Pure functions over the file system; any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace quorl {

// The suggested name as a plain file name; "download" when nothing usable
// is left. At most 244 bytes (255 less ".crdownload"), cut in its stem and
// on a UTF-8 boundary.
std::string SanitizeDownloadName(const std::string& suggested);

// A free path for `name` (sanitised first) in `folder`: folder/name, else
// folder/"stem (n).ext" for n = 1 .. 999 (the extension starts at the last
// dot; a name whose only dot comes first has none), counting on past 999 so
// a taken name is never given; the stem is shortened so that the counter
// still fits the name length limit. A candidate is taken when it exists,
// when "<candidate>.crdownload" exists, or when `inFlight` holds it. An
// empty or relative folder, or a folder where no free name was found, gives
// "": the caller lets the engine choose its own absolute default rather than
// write beside the process's current folder or over a file.
std::filesystem::path UniqueDownloadPath(const std::filesystem::path& folder, const std::string& name,
                                         const std::set<std::string>& inFlight = {});

// true when handing the file to the desktop would run code: it is marked
// executable, or it is a desktop entry, a script or an installer by its
// extension. Such files open only after the user confirms.
bool IsRunnableDownload(const std::filesystem::path& path);

}  // namespace quorl
