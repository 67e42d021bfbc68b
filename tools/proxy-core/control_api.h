// One client of the control API. The main request served is
//   GET /proxies/<outbound tag>/delay?url=<percent-encoded URL>&timeout=<ms>
// which opens the URL's host through that outbound and answers
//   200 {"delay": <ms, at least 1>}
// or an error object {"message": "..."}: 400 for a malformed request, 401
// when the file sets a secret and the request lacks its bearer token, 404
// for an unknown tag or path, 503 when the connection failed, 504 when the
// time-out ran out. For an http:// URL the time runs until the status line of
// a GET answer arrives; for an https:// URL it runs until the host's first
// TLS record answers a ClientHello sent through the outbound (this core
// speaks no more TLS than that), for every kind of outbound alike: a tunnel
// that opens is not yet an answer. The other request,
//   GET /dns
// answers 200 {"unreached": {<DNS server tag>: <why it is not asked>, ...}}
// (CoreConfig::unreached_dns_servers), for the browser to tell the user. Every
// reply closes its connection. Runs on the connection's own thread; the
// caller closes the socket. `activity` (may be null) is touched once the
// request has arrived.
#pragma once

#include "connection_slots.h"
#include "core_config.h"
#include "dialer.h"

namespace proxy_core {

void ServeControlClient(int client_fd, const CoreConfig& config, const Dialer& dialer,
                        ConnectionActivity* activity = nullptr);

}  // namespace proxy_core
