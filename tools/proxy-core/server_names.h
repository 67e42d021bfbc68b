// Node server names looked up through the DNS servers the configuration
// names for them (an outbound's "domain_resolver": a subscription's own DNS
// servers, which may be the only ones that know its nodes' names). Done once
// at start, before the engines start: the outbound then carries the address,
// both for the exits the core relays itself and in the words an engine is
// told, while the name stays where the server sees it (the TLS server name,
// the WebSocket and HTTP/2 host), as it would had the engine looked it up.
// Plain DNS over UDP and TCP is spoken (dns_client.h); an outbound whose DNS
// server is of another kind, or that gets no answer in time, keeps its name
// for the system's resolver and is named in a warning, one warning per
// cause (a DNS server not used, names one server did not find for the same
// reason) for all the outbounds it holds. Main thread; the look-ups run on a
// few threads of their own within `budget_ms` in all (every one of them, the
// DNS servers' own names included, ends by then).
#pragma once

#include <string>
#include <vector>

#include "core_config.h"
#include "test_hooks.h"

namespace proxy_core {

// Resolves in place; returns the warnings, one per cause of outbounds left
// as they were. The DNS servers whose address could not be had, or was this
// machine at another port than DNS's, go into config.unreached_dns_servers.
std::vector<std::string> ResolveServerNames(CoreConfig& config, const TestHooks& hooks, int budget_ms);

// Whether this core looks names up through a DNS server of `type`.
bool IsSpokenDnsType(const std::string& type);

}  // namespace proxy_core
