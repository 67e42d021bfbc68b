// A store file of the user-data folder read at start (workspace.json,
// proxy.json, history.json, mcp.json, Extensions/registry.json). A file that
// is there but cannot be read, or whose content its store does not take, is
// never taken for an empty store that the next save would write over: it is
// kept aside first, under a name no earlier copy has (platform/kept_copy.h:
// "<stem>.unreadable.json", "<stem>.corrupt.json", "-2"...), and one ERROR
// line says where. When even that fails the file stays as it is, and its
// store must not write it for the whole session.
// Any thread: file-system calls and the log line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quorl {

struct StoreFileRead {
  enum class State {
    kMissing,      // nothing there: a first start
    kRead,         // read and taken; `text` holds it
    kKeptAside,    // not taken; `keptAs` holds it now
    kLeftInPlace,  // not taken, and could not be kept aside: do not write the file
  };
  State state = State::kMissing;
  bool unreadable = false;       // kKeptAside, kLeftInPlace: it could not be read at all
  std::string text;              // kRead
  std::filesystem::path keptAs;  // kKeptAside
};

// How a file that was read but not taken is kept: a copy of the bytes read
// (the file stays until the store writes it), or the file itself moved
// aside, for a store read more than once per start, which would otherwise
// keep a copy at every read.
enum class KeepUntaken { kCopy, kMove };

// Reads `path`; `takes` is given the text, parses it (keeping what it made)
// and says whether the store takes it. `meanwhile` ends the log line, saying
// what the program does instead ("starting fresh"). A file that cannot be
// read is always moved aside.
// `whileLeft` ends the line of a file that could not be kept aside, saying
// what its store does until it can.
StoreFileRead ReadStoreFile(const std::filesystem::path& path, const std::function<bool(const std::string&)>& takes,
                            const std::string& meanwhile, KeepUntaken keep = KeepUntaken::kCopy,
                            const std::string& whileLeft = "this session will not write it");

// Keeps aside, now, a file ReadStoreFile left in place (kLeftInPlace), as it
// would have then: its bytes copied, or the file moved when it cannot be
// read. true once the file may be written over: it is kept (an ERROR line
// says where) or gone meanwhile; false when it still cannot be kept
// (nothing logged: the caller tries again later).
bool KeepStoreFileAside(const std::filesystem::path& path);

}  // namespace quorl
