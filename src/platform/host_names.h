// What a server named by outside text (a subscription, a pasted link) may
// be: a DNS host name or an IP address, and whether such a name points at
// this machine. Text that is neither (blanks, CR and LF, quotes, non-ASCII)
// never reaches a resolver or a DNS query, where its bytes would go out as
// they are. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/tcp_socket.h"

namespace platform {

// Letters, digits and hyphens in dot-separated labels of 1 to 63 bytes, no
// label starting or ending with a hyphen, at most 253 bytes in all (one
// trailing dot allowed). An internationalised name passes in its ASCII
// ("xn--") form only.
bool IsDnsHostName(std::string_view host);

// An IPv4 or IPv6 address literal (an IPv6 one may be in brackets).
bool IsIpAddressText(std::string_view host);

// Why `host` cannot name a server, as a short English text ("" when it is a
// host name or an IP address). Never quotes control characters as they are.
std::string ServerHostRefusal(std::string_view host);

// True for a name or address that reaches this machine itself: "localhost"
// and names under ".localhost", the loopback addresses and the unspecified
// addresses 0.0.0.0 and :: (a connection to them lands on this machine).
bool NamesThisMachine(std::string_view host);
// The same for an address: loopback, or unspecified (IPv4-mapped too).
bool IsThisMachineAddress(const SocketAddress& address);

}  // namespace platform
