// Loopback ports for the engines that can only listen on TCP (ss-local and
// its plugins), chosen so that nothing else takes them between the pick and
// the engine's own bind:
//  - outside the kernel's ephemeral range (ip_local_port_range), so the
//    source port of an ordinary outgoing connection is never one of them;
//  - held (platform/held_port.h) until the engine listens, which its
//    listeners' SO_REUSEADDR lets it do beside the hold; the hold ends once
//    the engine listens, when the engine's own socket holds the port.
// Any thread; no shared state.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/held_port.h"

namespace proxy_core {

using platform::HeldPort;

// The first and last port of the kernel's ephemeral range (32768..60999
// when it cannot be read).
std::pair<int, int> EphemeralPortRange();

// `count` distinct held ports on 127.0.0.1 outside the ephemeral range
// (above it first, then below it down to 1024), from a random starting
// point; any free ports when the range leaves none outside. None of
// `avoid`: the core's own listeners, which it binds only after its engines
// started (a hold does not keep another listener of the same port out).
// Empty when fewer than `count` could be had.
std::vector<HeldPort> HoldEnginePorts(size_t count, const std::unordered_set<int>& avoid = {});

}  // namespace proxy_core
