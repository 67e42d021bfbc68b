// The configuration document the browser writes for its proxy core, read into
// plain records: the listeners ("inbounds"), the exits ("outbounds"), the
// routing from listener to exit, the DNS servers that look the exits' server
// names up, and the control API address. Only what this core acts on is
// kept; "log" and the rest of "dns" are accepted and ignored.
// Exits of the protocols an outside engine speaks (engine_outbounds.h) keep
// that engine's words for them; the engine's local address is filled in once it
// runs. Built once at start-up, read-only once serving begins (shared by
// every connection thread without locks).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_outbounds.h"
#include "platform/tcp_socket.h"

namespace proxy_core {

struct Inbound {
  std::string tag;
  platform::SocketAddress listen;
};

// A DNS server of the document's "dns" section.
struct DnsServer {
  std::string tag;
  std::string type;  // "local" (the system's resolver), "udp", "tcp", "tls", "https", ...
  std::string server;
  int port = 0;  // 0: the type's usual port
  // The tag of the DNS server that looks `server` up when it is a name.
  std::string resolver;
};

struct Outbound {
  enum class Kind {
    kDirect,
    kSocks,        // SOCKS5 upstream, optional user name and password
    kHttp,         // HTTP upstream spoken with CONNECT, optional Basic credentials
    kEngine,       // carried by an outside engine, reached through its local SOCKS5 port
    kUnsupported,  // accepted in the file; every connection through it fails
  };
  Kind kind = Kind::kUnsupported;
  std::string tag;
  std::string type;  // as written ("" when the file gave none)
  std::string server;
  int server_port = 0;
  std::string username;
  std::string password;
  // The tag of the DNS server that looks `server` up ("domain_resolver");
  // "" for the system's resolver.
  std::string domain_resolver;
  // Why a kUnsupported outbound cannot carry traffic.
  std::string unsupported_reason;
  // kEngine: which engine and what it is told (ChooseEngine), and where the
  // engine's SOCKS5 listener for this outbound is (an abstract Unix socket
  // or a loopback port) once it runs.
  EngineKind engine = EngineKind::kNone;
  nlohmann::json engine_config;
  std::optional<platform::SocketAddress> engine_address;
};

struct CoreConfig {
  std::vector<Inbound> inbounds;
  std::vector<Outbound> outbounds;
  // Inbound tag -> index into `outbounds`, from the first matching rule.
  std::map<std::string, size_t> inbound_routes;
  // Index into `outbounds` for traffic no rule matched.
  size_t final_outbound = 0;
  // The control API listener, when the file asks for one.
  std::optional<platform::SocketAddress> control_api;
  // The DNS servers by tag, for the outbounds' domain_resolver.
  std::map<std::string, DnsServer> dns_servers;
  // When set, control requests must carry "Authorization: Bearer <secret>".
  std::string control_secret;
  // Parts of the file that were accepted but cannot be honoured, for stderr.
  std::vector<std::string> warnings;
  // DNS servers by tag that outbounds name but that are not asked, because
  // they cannot be reached or may not be (one on this machine at another
  // port than DNS's, a name that stands for it): why, in words. Filled by
  // ResolveServerNames; the control API reports it.
  std::map<std::string, std::string> unreached_dns_servers;

  // The outbound for traffic that came in on `inbound_tag`.
  const Outbound& RouteFor(const std::string& inbound_tag) const;
  // The outbound with that tag, or null.
  const Outbound* FindOutbound(const std::string& tag) const;
};

// Parses the document text. On failure returns false with `error` telling
// which member is wrong; nothing is bound or started here.
bool ParseCoreConfig(const std::string& text, CoreConfig* config, std::string* error);

}  // namespace proxy_core
