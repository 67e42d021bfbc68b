// What a server named by outside text (a subscription, a pasted link) may
// be: a DNS host name or an IP address, and whether such a name points at
// this machine. Text that is neither (blanks, CR and LF, quotes, raw
// non-ASCII) never reaches a resolver, a DNS query, a TLS server name or a
// Host header, where its bytes would go out as they are; nor does a path or
// a header value with a control byte. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/tcp_socket.h"

namespace platform {

// Letters, digits, hyphens and underscores in dot-separated labels of 1 to
// 63 bytes, no label starting or ending with a hyphen, at most 253 bytes in
// all (one trailing dot allowed). Resolvers and providers' lists use
// underscores ("hk_01.example.com") though host names proper have none. An
// internationalised name passes in its ASCII ("xn--") form only
// (AsciiHostName).
bool IsDnsHostName(std::string_view host);

// `host` with an internationalised (UTF-8) name in its ASCII "xn--" form, as
// a resolver and a TLS server name want it ("bücher.example" ->
// "xn--bcher-kva.example"); ASCII text, and text that is no such name, come
// back unchanged (the refusals below then say why).
std::string AsciiHostName(std::string_view host);

// An IPv4 or IPv6 address literal (an IPv6 one may be in brackets).
bool IsIpAddressText(std::string_view host);

// Why `host` cannot name a server, as a short English text ("" when it is a
// host name or an IP address). Never quotes control characters as they are.
std::string ServerHostRefusal(std::string_view host);
// The same for another field that names a host on the wire (a TLS server
// name, a Host header): `subject` starts the text ("the TLS server name").
std::string HostRefusal(std::string_view subject, std::string_view host);
// Why `text`, sent as a path or a header value, would end its line early:
// "<subject> holds the byte 0x0D, ..." for a control byte (0x00-0x1F and
// 0x7F); "" for none.
std::string ControlByteRefusal(std::string_view subject, std::string_view text);

// True for a name or address that reaches this machine itself: "localhost"
// and names under ".localhost", the loopback addresses and the unspecified
// addresses 0.0.0.0 and :: (a connection to them lands on this machine).
bool NamesThisMachine(std::string_view host);
// The same for an address: loopback, or unspecified (IPv4-mapped too).
bool IsThisMachineAddress(const SocketAddress& address);

}  // namespace platform
