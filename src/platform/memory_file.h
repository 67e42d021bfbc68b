// A file that lives in memory only (memfd): the way to hand a child process
// something it reads from a named file, such as a configuration that holds a
// password, without the content ever resting on a disk. The child is given
// the descriptor (SpawnOptions::fd_map) and opens it by the name
// "/dev/fd/<n>"; the memory is freed once the last descriptor is closed,
// whatever becomes of either process. Any thread.
#pragma once

#include <string>

namespace platform {

// A close-on-exec descriptor of a sealed, read-only memory file holding
// `bytes`, positioned at its start; -1 with `error` set when none could be
// made. The caller closes it. `name` is only what /proc shows for it.
int SealedMemoryFile(const std::string& name, const std::string& bytes, std::string* error);

}  // namespace platform
