// Reading a process's line in /proc/<pid>/stat. The fields after the
// command name (which may hold spaces and parentheses) are returned from
// "state" (field 3) on, so field N of proc(5) is at index N - 3. Any thread.
#pragma once

#include <string>
#include <vector>

namespace cef_engine {

// Empty when the process does not exist (or its line cannot be read).
std::vector<std::string> ProcessStatFields(long pid);

}  // namespace cef_engine
