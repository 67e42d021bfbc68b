#include "platform/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace platform {

std::optional<SocketAddress> AbstractSocketAddress(const std::string& name) {
  if (name.empty() || name.size() > 100) return std::nullopt;
  SocketAddress address;
  sockaddr_un* un = reinterpret_cast<sockaddr_un*>(&address.storage);
  un->sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace; its length is
  // the address length, with no terminator.
  std::memcpy(un->sun_path + 1, name.data(), name.size());
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

}  // namespace platform
