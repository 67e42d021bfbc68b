// Copies bytes both ways between two connected sockets until both directions
// have ended, an error occurs, or neither side moved a byte for the idle
// time-out. Each direction holds at most kRelayBufferBytes; a side that does
// not read makes the other side wait rather than grow a buffer. An end of
// stream on one side is passed on as a half close (shutdown for writing).
// Blocks the calling thread; does not close the sockets. `activity` (may be
// null) is touched at every byte moved, and ends the relay within a second
// once its slot was given to another client.
#pragma once

#include "connection_slots.h"

namespace proxy_core {

void RelayBothWays(int a, int b, int idle_timeout_ms, ConnectionActivity* activity = nullptr);

}  // namespace proxy_core
