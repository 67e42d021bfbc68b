// Real proxy servers on loopback from Debian's packages, for tests of the
// exits the proxy core hands to its engines: v2ray serving vmess over
// WebSocket and vless, the trojan server over TLS (a self-signed certificate
// made here; a decoy site behind it, as trojan servers keep one), and
// ss-server with chacha20-ietf-poly1305 and with aes-256-gcm. Each server is
// told a share link of its own, plus one with a wrong uuid or password.
//
// The origin page server answers every request with its path and records,
// for each request, the pid of the process whose connection brought it
// (found through /proc), so a test can tell a request that came out of a
// proxy server from one that went direct. A TLS listener stands in for the
// connectivity check's host: it answers any hello with a TLS alert, which is
// all the core's delay test needs to see.
//
// The constructor starts everything and waits (bounded) until every server
// accepts; `ok()` says whether that worked, `error()` why not. The
// destructor stops the servers. Test thread only.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace test_support {

struct EngineServerLink {
  std::string name;     // also the node's name in the link
  std::string link;     // the share link
  std::string server;   // the server process that carries it: "v2ray", "trojan", "ss-server-chacha", ...
  bool good = true;     // false: wrong uuid or password
};

class ProxyEngineServers {
 public:
  ProxyEngineServers();
  ~ProxyEngineServers();
  ProxyEngineServers(const ProxyEngineServers&) = delete;
  ProxyEngineServers& operator=(const ProxyEngineServers&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::vector<EngineServerLink>& links() const { return links_; }
  // Every link, one per line, as a subscription would hold them.
  std::string AllLinks() const;
  int origin_port() const { return origin_.port(); }
  int check_port() const { return check_.port(); }
  int decoy_requests() const { return decoy_.request_count(); }
  // Points the proxy core started next at these servers: `core_binary` as
  // the core, its outbounds kept on loopback, and the test host names
  // mapped to the origin and check servers. ClearCoreEnvironment undoes it.
  void SetCoreEnvironment(const char* core_binary) const;
  static void ClearCoreEnvironment();
  pid_t server_pid(const std::string& server) const;

  // The pid that brought the request for `path` to the origin: a server's
  // pid, another process's, 0 when the connection's owner was not found, or
  // -1 when no such request arrived.
  pid_t ArrivedFrom(const std::string& path) const;
  int origin_requests() const { return origin_.request_count(); }

 private:
  bool StartServer(const std::string& name, const std::vector<std::string>& argv, int port);
  pid_t PeerPid(int fd) const;

  TempDir dir_;
  std::string error_;
  std::vector<EngineServerLink> links_;
  std::map<std::string, pid_t> pids_;
  mutable std::mutex mutex_;
  std::map<std::string, pid_t> arrivals_;  // guarded by mutex_
  LoopbackHttpServer decoy_;
  LoopbackListener check_;
  LoopbackHttpServer origin_;  // last: its handler reads the members above
};

}  // namespace test_support
