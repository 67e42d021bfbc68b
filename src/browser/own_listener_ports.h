// The loopback ports this program's own listeners are set to listen on (the
// MCP server's configured port and the ports it falls back to), for the
// proxy core's port picker: a port held for the core (platform/held_port.h)
// does not keep out a listener that sets SO_REUSEADDR, so a listener of ours
// that binds a held port after the pick leaves the core's own bind to fail.
// The picker passes these ports by, whether their listener runs yet or not.
// Each owner names one span of ports; naming a new one replaces its last.
// Made by the MCP server, which names its span; the proxy manager is handed
// it for its plans. Any thread (the picker runs on worker threads).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quorl {

class OwnListenerPorts {
 public:
  // `count` ports from `first` are `owner`'s from now on (count 0: none).
  void Set(const std::string& owner, int first, int count);

  // true when a listener of this program is set to listen on `port`.
  bool Contains(int port) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, int>> byOwner_;  // owner -> first, count
};

}  // namespace quorl
