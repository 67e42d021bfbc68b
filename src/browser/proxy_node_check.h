// Node values the proxy core refuses, and nodes none of its engines can
// carry (NodeEngineGap). All nodes share one core configuration,
// and the core rejects a whole document for one value it does not know (an
// obfs type, a vless flow, a cipher, a transport it does not speak), which
// would stop every node. So each node is checked before it reaches the
// configuration: a node with such a value is left out of it (no listener, no
// outbound), "auto" rules pass it by, a route naming it is blocked like any
// unusable node, and the proxy state shows why ("problem").
//
// Pure functions of the node; any thread.
#pragma once

#include <string>

#include "browser/proxy_records.h"

namespace quorl {

// The message keys of the proxy state's "problem": a value the core refuses,
// or stored credentials that could not be opened (no key, another key).
inline constexpr const char kNodeRefusedCode[] = "proxy.nodeRefused";
// The node is well formed, but no proxy engine on this system speaks what it
// needs (its protocol, REALITY, a vless flow, a transport, a cipher).
inline constexpr const char kNodeNoEngineCode[] = "proxy.nodeNoEngine";
inline constexpr const char kCredentialsLockedCode[] = "proxy.credentialsLocked";

// What the core would refuse in the node, as a short English text naming the
// field and its value ("vless flow \"xtls-rprx-direct\""); "" for a node the
// core takes. Never names a credential.
std::string NodeCoreRefusal(const ProxyNode& node);

// What of the node no proxy engine on this system speaks, as a short
// English text ("hysteria2 is spoken by no proxy engine on this system");
// "" when the core or one of its engines (v2ray, ss-local) carries it. A
// part of NodeCoreRefusal.
std::string NodeEngineGap(const ProxyNode& node);

// What of the node's server and of its fields that go on the wire as a host
// name (the TLS server name, a transport's Host, the obfs host) or as a path
// or header (a transport's path, the gRPC service name, the plugin options)
// holds bytes no host name or line holds: CR and LF there would reach the
// server, which may be a service on this machine, as lines of their own.
// "" for a node whose fields are clean. A part of NodeCoreRefusal; imports
// and edits refuse such a node outright.
std::string NodeWireRefusal(const ProxyNode& node);

// The node with its server and the host fields above in their ASCII form
// (platform::AsciiHostName), as imports and edits store them.
void UseAsciiHostNames(ProxyNode& node);

// The message key for NodeCoreRefusal's text; "" for a node without one.
const char* NodeProblemCode(const ProxyNode& node);

// A credential of the node is still sealed: it did not open at load.
bool HasLockedCredentials(const ProxyNode& node);

}  // namespace quorl
