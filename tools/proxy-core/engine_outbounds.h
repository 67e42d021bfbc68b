// Which outside proxy engine carries an outbound this core does not speak
// itself, and in what words. The core relays direct, SOCKS5 and plain HTTP
// exits on its own; the node protocols of subscriptions are handed to the
// engines Debian packages:
//
//   v2ray 4.34  vmess, vless, trojan, shadowsocks (AEAD and the older stream
//               ciphers it knows), HTTP over TLS; TCP, WebSocket, HTTP/2 and
//               QUIC transports; TLS with a server name, ALPN and
//               skip-verify. One process serves every such outbound.
//   ss-local    (shadowsocks-libev) shadowsocks with the ciphers v2ray lacks
//               and with the obfs-local (simple-obfs) and v2ray-plugin
//               plugins. One process per outbound.
//
// An outbound neither engine speaks (hysteria, hysteria2, tuic, anytls,
// REALITY, a vless flow, the gRPC and HTTPUpgrade transports, the 2022
// shadowsocks ciphers, ...) gets a reason instead, in words a user can act
// on. TLS client fingerprints are not imitated: the connection works with
// the engine's own TLS hello. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace proxy_core {

enum class EngineKind { kNone, kV2ray, kSsLocal };

struct EngineOutbound {
  EngineKind engine = EngineKind::kNone;
  // kV2ray: the outbound object of v2ray's configuration (without its tag).
  // kSsLocal: ss-local's configuration, without the local address and port.
  nlohmann::json config;
  // kNone: why no engine can carry the outbound.
  std::string reason;
};

// The engine for one outbound of the document (a sing-box outbound object
// with a "type" this core does not relay itself). Values of the wrong JSON
// type count as missing.
EngineOutbound ChooseEngine(const nlohmann::json& outbound);

// Makes `config` (what ChooseEngine gave for `engine`) reach the server at
// `address` instead of looking the name `name` up, keeping the name where
// the server sees it: the TLS server name, the WebSocket Host header and
// the HTTP/2 host, where the configuration does not already give them.
void AimAtAddress(EngineKind engine, nlohmann::json& config, const std::string& name, const std::string& address);

// The program each engine runs as ("v2ray", "ss-local"), looked up on PATH.
const char* EngineProgram(EngineKind engine);

// The SIP003 plugin program for a plugin name of the document, or "" when
// the name is none ss-local can run.
std::string PluginProgram(const std::string& plugin);

}  // namespace proxy_core
