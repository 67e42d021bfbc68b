// Reading a process's files in /proc. ProcessStatFields gives its line in
// /proc/<pid>/stat: the fields after the command name (which may hold spaces
// and parentheses) are returned from "state" (field 3) on, so field N of
// proc(5) is at index N - 3. Any thread.
#pragma once

#include <string>
#include <vector>

namespace cef_engine {

// The whole of /proc/<pid>/<name>; empty when the process does not exist,
// or ended while the file was read.
std::string ReadProcessFile(long pid, const std::string& name);

// Empty when the process does not exist (or its line cannot be read).
std::vector<std::string> ProcessStatFields(long pid);

}  // namespace cef_engine
