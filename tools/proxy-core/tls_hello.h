// A TLS ClientHello for the delay test's https URL through an engine. An
// engine answers the core's CONNECT before it has reached the node, so a
// connection that opens proves nothing; the hello makes the far server
// answer through the whole chain, and only a TLS record (a ServerHello or an
// alert) counts as reached: the decoy site a trojan server shows to a wrong
// password answers in plain HTTP, and a refusing node answers nothing. The
// hello is never carried further than that first answer. Pure functions.
#pragma once

#include <cstddef>
#include <string>

namespace proxy_core {

// One TLS 1.2-compatible ClientHello record for `host` (with its name as
// SNI unless it is an IP literal).
std::string TlsClientHello(const std::string& host);

// Whether the first bytes a server sent back start a TLS handshake or alert
// record (at least two bytes are needed).
bool IsTlsRecordStart(const std::string& bytes);

}  // namespace proxy_core
