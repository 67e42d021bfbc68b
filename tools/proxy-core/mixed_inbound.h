// One client of a "mixed" listener: the first byte tells the protocol. 0x05
// starts a SOCKS5 exchange (no authentication; CONNECT to an IPv4, IPv6 or
// domain address); anything else is read as an HTTP proxy request (CONNECT
// tunnels, and absolute-form requests forwarded in origin form with
// "Connection: close"). The destination is opened through the outbound the
// routing picks for this inbound, then bytes are relayed until either side
// ends. Runs on the connection's own thread; closes nothing it did not open
// (the caller closes the client socket). `activity` (may be null) is told
// of every byte relayed, and ends the relay once its slot is given away.
#pragma once

#include <string>

#include "connection_slots.h"
#include "core_config.h"
#include "dialer.h"

namespace proxy_core {

void ServeMixedClient(int client_fd, const Inbound& inbound, const CoreConfig& config, const Dialer& dialer,
                      ConnectionActivity* activity = nullptr);

}  // namespace proxy_core
