#include "engine/process_stat.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace cef_engine {

std::string ReadProcessFile(long pid, const std::string& name) {
  // Plain reads: a process that ends while its file is read fails the read
  // (ESRCH), which a stream buffer would throw out of its iterator.
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) text.clear();
      break;
    }
  }
  ::close(fd);
  return text;
}

std::vector<std::string> ProcessStatFields(long pid) {
  const std::string text = ReadProcessFile(pid, "stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return {};
  std::istringstream stream(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(std::move(field));
  return fields;
}

}  // namespace cef_engine
