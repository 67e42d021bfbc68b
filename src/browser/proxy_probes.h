// The network probes of the proxy manager: a timed TCP connect (node
// latency, local proxy detection, core readiness), the loopback ports held
// for the proxy core, and the delay and DNS requests of the core's
// control API. Free functions without shared state; any thread, and the
// latency workers call them concurrently. They block for at most the time
// they are given.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/held_port.h"

namespace quorl {

class OwnListenerPorts;

// The connect time in milliseconds (at least 1) when a TCP connection to
// host:port opens within timeoutMs, else 0. Every address the name resolves
// to is tried in turn. 0 at once for a port outside 1..65535 or an empty host.
int TcpProbe(const std::string& host, int port, int timeoutMs);

// `count` free ports of 127.0.0.1, scanning up from `base` (below 60000),
// each held (platform/held_port.h) until the caller lets it go, once the
// process it was picked for listens on it. A port the scan passes is one
// something else holds, or one a listener of this program is set to use
// (`own`, when given: own_listener_ports.h). When holding them all would leave the process
// fewer than a thousand spare descriptors, or it runs out of them, the ports
// are picked and let go at once, as a last resort. Ports in `passBy` (ones
// the caller keeps, held or not) are passed by too. Fewer than `count` when
// the range runs out.
std::vector<platform::HeldPort> HoldLoopbackPorts(int base, int count, const std::set<int>& passBy = {},
                                                  const OwnListenerPorts* own = nullptr);

// Asks the core's control API on 127.0.0.1:apiPort to fetch `testUrl`
// through the outbound `tag` with the given time-out; the delay it reports
// in milliseconds, or 0 on any failure. A non-empty `secret` is sent as a
// bearer token. The whole exchange is bounded by timeoutMs plus a second, so
// a core that accepts and never answers cannot hold the caller.
int CoreDelayTest(int apiPort, const std::string& tag, int timeoutMs, const std::string& testUrl,
                  const std::string& secret);

// The DNS servers (by tag) the core on 127.0.0.1:apiPort names but does not
// ask, and why, as its control API reports them (GET /dns); no value when it
// did not answer so within `timeoutMs`.
std::optional<std::map<std::string, std::string>> CoreUnreachedDnsServers(int apiPort, const std::string& secret,
                                                                          int timeoutMs);

// The "delay" of a control API reply (head and body), truncated toward zero;
// 0 without a body, for a body that is not a JSON object, or without a
// numeric "delay".
int ParseCoreDelayReply(const std::string& reply);

}  // namespace quorl
