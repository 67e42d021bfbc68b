// Addresses of Unix stream sockets in the abstract namespace: no file, the
// name vanishes with its listener. The connecting, sending and receiving
// calls of tcp_socket.h work on them as on TCP. Any thread; no state.
#pragma once

#include <optional>
#include <string>

#include "platform/tcp_socket.h"

namespace platform {

// The address of the abstract socket `name` (1..100 bytes); no value
// otherwise. AddressToString shows it as "@name".
std::optional<SocketAddress> AbstractSocketAddress(const std::string& name);

}  // namespace platform
